# Kelvask's actions in Nautilus's menus (python3-nautilus, Nautilus 43 and
# later): on a folder, write its listing or check its listings; on a file, its
# digests in the check window. Nautilus loads it at its next start.

import os
import sys

import gi

gi.require_version("Nautilus", "4.0")
from gi.repository import GObject, Nautilus  # noqa: E402

# The shared part, where the package puts it beside this one's directory.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                                "kelvask", "file-manager"))
import kelvask_actions  # noqa: E402


class KelvaskMenu(GObject.GObject, Nautilus.MenuProvider):
    def get_file_items(self, files):
        return kelvask_actions.menu_items(Nautilus.MenuItem, files)

    def get_background_items(self, current_folder):
        return kelvask_actions.menu_items(Nautilus.MenuItem, [current_folder])
