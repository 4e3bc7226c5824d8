#!/usr/bin/python3
"""The file managers' actions as a package installs them, read by the rules of
each file manager: the Nautilus and Caja extensions imported against the
system's gi bindings (python3-nautilus, python3-caja) and asked for their
items as each file manager asks, each item run through its own launcher;
Nemo's actions and Dolphin's service menus parsed as key files. Every command
names a program the package installs.

    /usr/bin/python3 file_manager_test.py ROOT   (ROOT: the package's files)
"""

import importlib.machinery
import os
import stat
import sys
import tempfile
import time
import types
import unittest

import gi

from gi.repository import Gio, GLib  # noqa: E402

ROOT = None
FOLDER_ITEMS = ["Create checksum listing", "Check listings in this folder"]
FILE_ITEMS = ["Show digests", "Verify against a digest..."]


class FileInfo:
    """What the extensions use of a Nautilus.FileInfo or a Caja.FileInfo."""

    def __init__(self, path, directory, scheme="file"):
        self.path, self.directory, self.scheme = path, directory, scheme

    def get_location(self):
        return Gio.File.new_for_path(self.path)

    def is_directory(self):
        return self.directory

    def get_uri_scheme(self):
        return self.scheme


def installed_program(argv0):
    return os.access(os.path.join(ROOT, "usr/bin", argv0), os.X_OK)


def load(host):
    """The extension as the host's Python loader finds it, and the menu
    provider it makes."""
    path = os.path.join(ROOT, f"usr/share/{host}-python/extensions/kelvask.py")
    loader = importlib.machinery.SourceFileLoader("kelvask_" + host, path)
    module = types.ModuleType(loader.name)
    module.__file__ = path
    loader.exec_module(module)
    return module.KelvaskMenu()


class Extensions(unittest.TestCase):
    """Nautilus 43 asks without the window, Caja with it."""

    @classmethod
    def setUpClass(cls):
        nautilus, caja = load("nautilus"), load("caja")
        cls.hosts = {
            "nautilus": (lambda infos: nautilus.get_file_items(infos),
                         lambda folder: nautilus.get_background_items(folder)),
            "caja": (lambda infos: caja.get_file_items(None, infos),
                     lambda folder: caja.get_background_items(None, folder)),
        }
        cls.work = tempfile.TemporaryDirectory()
        # Stand-ins for the programs, found on PATH as the real ones are: each
        # writes its command line, one argument a line, where the test waits.
        cls.bin = os.path.join(cls.work.name, "bin")
        os.mkdir(cls.bin)
        for program in ("kelvask", "kelvask-check"):
            stub = os.path.join(cls.bin, program)
            with open(stub, "w") as script:
                script.write('#!/bin/sh\n{ echo "${0##*/}"; printf "%s\\n" "$@"; } >"$RECORD.new"\n'
                             'mv "$RECORD.new" "$RECORD"\n')
            os.chmod(stub, 0o755)
        cls.folder = os.path.join(cls.work.name, "my \"photos\" $HOME")
        cls.other = os.path.join(cls.work.name, "other")
        cls.file = os.path.join(cls.folder, "image 1.iso")
        os.makedirs(cls.other)
        os.makedirs(cls.folder)
        open(cls.file, "w").close()

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def run_item(self, item):
        record = os.path.join(self.work.name, "record")
        if os.path.exists(record):
            os.unlink(record)
        saved = dict(os.environ)
        os.environ["PATH"] = self.bin + ":" + saved["PATH"]
        os.environ["RECORD"] = record
        try:
            item.activate()
        finally:
            os.environ.clear()
            os.environ.update(saved)
        deadline = time.monotonic() + 30
        while not os.path.exists(record):
            self.assertLess(time.monotonic(), deadline, f"{item.props.label} started nothing")
            time.sleep(0.02)
        with open(record) as lines:
            return lines.read().splitlines()

    def test_items_and_their_commands(self):
        folder, other, file = self.folder, self.other, self.file
        cases = [
            ("one folder", [FileInfo(folder, True)], FOLDER_ITEMS,
             [["kelvask", folder], ["kelvask-check", folder]]),
            ("two folders", [FileInfo(folder, True), FileInfo(other, True)], FOLDER_ITEMS[1:],
             [["kelvask-check", folder, other]]),
            ("one file", [FileInfo(file, False)], FILE_ITEMS,
             [["kelvask-check", file], ["kelvask-check", file]]),
            ("two files", [FileInfo(file, False), FileInfo(file, False)], [], []),
            ("a file and a folder", [FileInfo(file, False), FileInfo(folder, True)], [], []),
            ("a remote folder", [FileInfo(folder, True, "sftp")], [], []),
            ("a local and a remote folder",
             [FileInfo(folder, True), FileInfo(other, True, "smb")], [], []),
        ]
        for (host, (file_items, _)), (what, infos, labels, commands) in (
                (host, case) for host in self.hosts.items() for case in cases):
            with self.subTest(host=host, case=what):
                items = file_items(infos)
                self.assertEqual([item.props.label for item in items], labels)
                for item, command in zip(items, commands):
                    self.assertTrue(item.props.name.startswith("Kelvask::"))
                    self.assertEqual(item.props.icon, "kelvask")
                    self.assertEqual(self.run_item(item), command)
                    self.assertTrue(installed_program(command[0]), command[0])

    def test_background_of_a_folder(self):
        for host, (_, background_items) in self.hosts.items():
            with self.subTest(host):
                items = background_items(FileInfo(self.folder, True))
                self.assertEqual([item.props.label for item in items], FOLDER_ITEMS)
                self.assertEqual(self.run_item(items[0]), ["kelvask", self.folder])


def key_file(path):
    keys = GLib.KeyFile()
    keys.load_from_file(path, GLib.KeyFileFlags.NONE)
    return keys


class NemoActions(unittest.TestCase):
    # name: label, selection, extensions, program
    expected = {
        "kelvask-create-listing": (FOLDER_ITEMS[0], "s", ["dir"], "kelvask"),
        "kelvask-check-listings": (FOLDER_ITEMS[1], "notnone", ["dir"], "kelvask-check"),
        "kelvask-show-digests": (FILE_ITEMS[0], "s", ["nodirs"], "kelvask-check"),
        "kelvask-verify-digest": (FILE_ITEMS[1], "s", ["nodirs"], "kelvask-check"),
    }

    def test_actions(self):
        directory = os.path.join(ROOT, "usr/share/nemo/actions")
        names = sorted(os.listdir(directory))
        self.assertEqual(names, sorted(name + ".nemo_action" for name in self.expected))
        for name, (label, selection, extensions, program) in self.expected.items():
            with self.subTest(name):
                keys = key_file(os.path.join(directory, name + ".nemo_action"))
                group = "Nemo Action"
                self.assertEqual(keys.get_groups()[0], [group])
                self.assertEqual(keys.get_string(group, "Name"), label)
                self.assertEqual(keys.get_string(group, "Selection"), selection)
                self.assertEqual(keys.get_string_list(group, "Extensions"), extensions)
                self.assertEqual(keys.get_string(group, "Icon-Name"), "kelvask")
                self.assertEqual(keys.get_string(group, "Quote"), "double")
                argv = GLib.shell_parse_argv(keys.get_string(group, "Exec"))[1]
                self.assertEqual(argv, [program, "%F"])
                self.assertTrue(installed_program(program))


class DolphinServiceMenus(unittest.TestCase):
    # file: mime types, {action label: (program, field code)}
    expected = {
        "kelvask-folder.desktop": (["inode/directory"], {
            FOLDER_ITEMS[0]: ("kelvask", "%f"), FOLDER_ITEMS[1]: ("kelvask-check", "%F")}),
        "kelvask-file.desktop": (["all/allfiles"], {
            FILE_ITEMS[0]: ("kelvask-check", "%f"), FILE_ITEMS[1]: ("kelvask-check", "%f")}),
    }

    def test_menus(self):
        directory = os.path.join(ROOT, "usr/share/kio/servicemenus")
        self.assertEqual(sorted(os.listdir(directory)), sorted(self.expected))
        for name, (types, actions) in self.expected.items():
            with self.subTest(name):
                path = os.path.join(directory, name)
                self.assertTrue(os.stat(path).st_mode & stat.S_IXOTH, "KIO wants it executable")
                keys = key_file(path)
                entry = "Desktop Entry"
                self.assertEqual(keys.get_string(entry, "Type"), "Service")
                self.assertEqual(keys.get_string_list(entry, "MimeType"), types)
                found = {}
                for action in keys.get_string_list(entry, "Actions"):
                    group = "Desktop Action " + action
                    self.assertEqual(keys.get_string(group, "Icon"), "kelvask")
                    argv = GLib.shell_parse_argv(keys.get_string(group, "Exec"))[1]
                    self.assertTrue(installed_program(argv[0]))
                    found[keys.get_string(group, "Name")] = (argv[0], " ".join(argv[1:]))
                self.assertEqual(found, actions)
        self.assertEqual(key_file(os.path.join(directory, "kelvask-file.desktop")).get_string(
            "Desktop Entry", "X-KDE-MaxNumberOfUrls"), "1")


if __name__ == "__main__":
    ROOT = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
