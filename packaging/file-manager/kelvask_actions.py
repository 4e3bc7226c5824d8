# What Kelvask's file-manager extensions offer for a selection, and how they
# start it; the same for every file manager that loads Python extensions.
# Installed as /usr/share/kelvask/file-manager/kelvask_actions.py, beside
# nothing the file managers would load on their own.

from gi.repository import GLib

LISTING_PROGRAM = "kelvask"
CHECK_PROGRAM = "kelvask-check"


def local_path(info):
    """The file's path, or None for anything shown that is not a local file."""
    if info.get_uri_scheme() != "file":
        return None
    return info.get_location().get_path()


def commands(infos):
    """(name, label, tip, argv) of each action for the selection, in menu order."""
    paths = [local_path(info) for info in infos]
    if not paths or None in paths:
        return []
    folders = [info.is_directory() for info in infos]
    if all(folders):
        actions = []
        # One window writes one directory's listing.
        if len(paths) == 1:
            actions.append(("create_listing", "Create checksum listing",
                            "Write a checksum listing of the files in this folder",
                            [LISTING_PROGRAM, paths[0]]))
        actions.append(("check_listings", "Check listings in this folder",
                        "Check the folder's Kelvask listings", [CHECK_PROGRAM] + paths))
        return actions
    # A single file that is no listing opens in the check window's digest mode;
    # several files would be taken for listings.
    if len(paths) == 1 and not any(folders):
        return [
            ("show_digests", "Show digests", "Show this file's digests",
             [CHECK_PROGRAM, paths[0]]),
            ("verify_digest", "Verify against a digest...",
             "Compare this file with a digest pasted from its download page",
             [CHECK_PROGRAM, paths[0]]),
        ]
    return []


def launch(argv):
    # GLib reaps the child itself, so the file manager keeps no zombie per action.
    GLib.spawn_async(argv, flags=GLib.SpawnFlags.SEARCH_PATH)


def menu_items(menu_item_class, infos):
    """The file manager's menu items for the selection, each starting its command."""
    items = []
    for name, label, tip, argv in commands(infos):
        item = menu_item_class(name="Kelvask::" + name, label=label, tip=tip, icon="kelvask")
        item.connect("activate", lambda _item, argv=argv: launch(argv))
        items.append(item)
    return items
