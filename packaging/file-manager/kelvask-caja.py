# Kelvask's actions in Caja's menus (python3-caja): on a folder, write its
# listing or check its listings; on a file, its digests in the check window.
# Caja loads it at its next start.

import os
import sys

import gi

gi.require_version("Caja", "2.0")
from gi.repository import Caja, GObject  # noqa: E402

# The shared part, where the package puts it beside this one's directory.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                                "kelvask", "file-manager"))
import kelvask_actions  # noqa: E402


class KelvaskMenu(GObject.GObject, Caja.MenuProvider):
    def get_file_items(self, window, files):
        return kelvask_actions.menu_items(Caja.MenuItem, files)

    def get_background_items(self, window, current_folder):
        return kelvask_actions.menu_items(Caja.MenuItem, [current_folder])
