#!/usr/bin/env python3
"""scripts/check-layers over small trees: what it lets pass and what it refuses."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-layers")


def write_tree(root, files):
    for path, includes in files.items():
        os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(root, path), "w", encoding="utf-8") as f:
            f.write("#include <string>\n")
            for include in includes:
                f.write(f'#include "{include}"\n')


def check(files, tools=None):
    """Writes files ({path: [included path, ...]}) into a tree, and tools (the same, under
    tools/) into a second one, and runs the check on them."""
    with tempfile.TemporaryDirectory() as top:
        src = os.path.join(top, "src")
        write_tree(src, files)
        args = [sys.executable, SCRIPT, "--src", src]
        if tools is not None:
            write_tree(os.path.join(top, "tools"), tools)
            args += ["--tools", os.path.join(top, "tools")]
        run = subprocess.run(args, capture_output=True, text=True)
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

    def test_the_host_subsystems_keep_their_direction(self):
        host = {
            "platform/pc.h": [],
            "platform/posix/cp437.h": [],
            "platform/posix/console/posix_console.h": ["platform/posix/cp437.h"],
            "platform/posix/line/host_line.h": ["platform/posix/console/posix_console.h"],
            "platform/posix/pc/pc_host.h": ["platform/pc.h", "platform/posix/line/host_line.h"],
            "platform/posix/commands/posix_commands.h": ["platform/posix/cp437.h"],
        }
        self.assertEqual(check(host), (0, ""))
        cases = [
            ("platform/posix/line/relay.h", "platform/posix/pc/pc_host.h",
             "platform/posix/line/ may not use platform/posix/pc/"),
            ("platform/posix/console/keys.h", "platform/posix/line/host_line.h",
             "platform/posix/console/ may not use platform/posix/line/"),
            ("platform/posix/commands/run.h", "platform/posix/console/posix_console.h",
             "platform/posix/commands/ may not use platform/posix/console/"),
            ("platform/posix/report.h", "platform/posix/pc/pc_host.h",
             "platform/posix/ may not use platform/posix/pc/"),
            ("terminal/serial/uart_driver.h", "terminal/output.h",
             "terminal/serial/ may not use terminal/"),
        ]
        for path, include, message in cases:
            with self.subTest(path=path):
                files = dict(host)
                files["terminal/output.h"] = []
                files[path] = [include]
                code, errors = check(files)
                self.assertEqual(code, 1)
                self.assertIn(message, errors)

    def test_the_tools_use_only_what_they_share_with_the_door(self):
        src = {
            "platform/posix/dos_names.h": [],
            "platform/posix/posix_signals.h": [],
            "door/records.h": [],
            "terminal/output.h": [],
        }
        good = {
            "tape/commands.cpp": ["commands.h", "platform/posix/dos_names.h"],
            "tape/commands.h": [],
            "bbs_writer/bbs_writer.h": ["door/records.h"],
            "mkdemo/mkdemo.cpp": ["bbs_writer/bbs_writer.h", "door/records.h"],
        }
        self.assertEqual(check(src, good), (0, ""))
        cases = [
            ("tape/library.cpp", "platform/posix/posix_signals.h",
             "TAPE shares only the DOS names and files with the door"),
            ("tape/library.cpp", "door/records.h", "tools/tape/ may not use door/"),
            ("mkdemo/mkdemo.cpp", "terminal/output.h", "tools/mkdemo/ may not use terminal/"),
            ("tape/library.cpp", "bbs_writer/bbs_writer.h",
             "tools/tape/ may not use tools/bbs_writer/"),
        ]
        for path, include, message in cases:
            with self.subTest(path=path, include=include):
                tools = dict(good)
                tools[path] = [include]
                code, errors = check(src, tools)
                self.assertEqual(code, 1)
                self.assertIn(message, errors)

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
