#!/usr/bin/env python3
"""scripts/check-layers over small trees: what it lets pass and what it refuses."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-layers")


def check(files):
    """Writes files ({path: [included path, ...]}) into a tree and runs the check on it."""
    with tempfile.TemporaryDirectory() as src:
        for path, includes in files.items():
            os.makedirs(os.path.join(src, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(src, path), "w", encoding="utf-8") as f:
                f.write("#include <string>\n")
                for include in includes:
                    f.write(f'#include "{include}"\n')
        run = subprocess.run([sys.executable, SCRIPT, "--src", src], capture_output=True, text=True)
        return run.returncode, run.stderr


CORE = {
    "terminal/output.h": [],
    "terminal/output.cpp": ["terminal/output.h", "terminal/keys.h", "terminal/prompts.h"],
    "terminal/keys.h": [],
    "terminal/keys.cpp": ["terminal/keys.h", "terminal/output.h", "terminal/sysop.h"],
    "terminal/prompts.h": [],
    "terminal/prompts.cpp": ["terminal/prompts.h", "terminal/output.h"],
    "terminal/sysop.h": [],
    "terminal/sysop.cpp": ["terminal/sysop.h", "terminal/output.h", "terminal/text_file.h"],
    "terminal/text_file.h": [],
    "terminal/text_file.cpp": ["terminal/text_file.h", "terminal/output.h"],
}


class CheckLayers(unittest.TestCase):
    def test_downward_includes_and_the_terminal_core_pass(self):
        files = dict(CORE)
        files.update({
            "platform/files.h": [],
            "platform/posix/posix_files.h": ["platform/files.h"],
            "door/door_state.h": ["platform/files.h"],
            "services/screen.cpp": ["door/door_state.h", "terminal/output.h"],
            "app/visit.cpp": ["services/screen.h", "terminal/keys.h"],
            "services/screen.h": ["door/door_state.h"],
            "main.cpp": ["app/visit.h", "platform/posix/posix_files.h"],
            "app/visit.h": [],
        })
        code, errors = check(files)
        self.assertEqual((code, errors), (0, ""))

    def test_a_loop_outside_the_core_is_named_with_its_links(self):
        code, errors = check({
            "terminal/serial.h": [],
            "terminal/serial.cpp": ["terminal/serial.h", "terminal/bios_calls.h"],
            "terminal/bios_calls.h": ["terminal/serial.h"],
        })
        self.assertEqual(code, 1)
        self.assertIn("include loop of 2 modules: terminal/bios_calls, terminal/serial", errors)
        self.assertIn("terminal/serial -> terminal/bios_calls", errors)

    def test_a_module_joining_the_core_loop_is_refused(self):
        files = dict(CORE)
        files["terminal/serial.h"] = ["terminal/keys.h"]
        files["terminal/keys.cpp"] = CORE["terminal/keys.cpp"] + ["terminal/serial.h"]
        code, errors = check(files)
        self.assertEqual(code, 1)
        self.assertIn("include loop of 6 modules", errors)
        self.assertIn("terminal/serial", errors)

    def test_an_include_of_a_higher_floor_is_refused(self):
        code, errors = check({
            "door/numbers.h": ["terminal/serial.h"],
            "terminal/serial.h": [],
        })
        self.assertEqual(code, 1)
        self.assertIn("door/numbers.h includes terminal/serial.h: door/ may not use terminal/", errors)

    def test_only_the_program_entry_sees_the_linux_host(self):
        code, errors = check({
            "terminal/sysop.cpp": ["platform/posix/memory.h"],
            "platform/posix/memory.h": [],
        })
        self.assertEqual(code, 1)
        self.assertIn("terminal/ may not use platform/posix/", errors)

    def test_the_linux_host_does_not_reach_into_the_door(self):
        code, errors = check({
            "platform/posix/pc_host.cpp": ["door/door_state.h"],
            "door/door_state.h": [],
        })
        self.assertEqual(code, 1)
        self.assertIn("platform/posix/ may not use door/", errors)

    def test_a_header_and_its_source_are_one_module(self):
        # serial.cpp includes bios_calls.h and bios_calls.cpp includes serial.h: no file
        # includes its own includer, but the two modules form a loop.
        code, errors = check({
            "terminal/serial.h": [],
            "terminal/serial.cpp": ["terminal/serial.h", "terminal/bios_calls.h"],
            "terminal/bios_calls.h": [],
            "terminal/bios_calls.cpp": ["terminal/bios_calls.h", "terminal/serial.h"],
        })
        self.assertEqual(code, 1)
        self.assertIn("include loop of 2 modules", errors)

    def test_the_door_tree_passes(self):
        run = subprocess.run([sys.executable, SCRIPT], capture_output=True, text=True)
        self.assertEqual((run.returncode, run.stderr), (0, ""))


if __name__ == "__main__":
    unittest.main()
