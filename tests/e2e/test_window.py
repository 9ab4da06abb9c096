"""The client's window and its start-up, as a user meets them."""
import os
import subprocess
import sys
import unittest

from harness import CLIENT, Journey, near


class WindowJourneys(unittest.TestCase):
    def test_window_opens_at_its_size_and_escape_closes_it_cleanly(self):
        with Journey("window") as j:
            client = j.start_client()
            client.wait_for_title("Hexwarden")
            self.assertEqual(client.size, (1024, 768))
            shot = client.wait_for_screen("window", lambda s: near(s.pixel(20, 20), (130, 130, 130)))
            # The login box: parchment inside a dark parchment border.
            self.assertTrue(near(shot.pixel(313, 450), (171, 150, 117), 6), shot.pixel(313, 450))
            self.assertTrue(near(shot.pixel(500, 480), (231, 215, 177), 6), shot.pixel(500, 480))

            # The text button, idle and hovered.
            proceed = (470, 390, 120, 50)
            looks = {"idle": ((119, 116, 112), (59, 208, 216)), "hovered": ((129, 126, 122), (84, 247, 255))}

            def button_looks(name):
                background, text = looks[name]
                return lambda s: (s.count(proceed, lambda p: near(p, background, 3)) > 500 and
                                  s.count(proceed, lambda p: near(p, text, 30)) > 40)
            client.move(900, 700)
            idle = client.wait_for_screen("window-button-idle", button_looks("idle"))
            self.assertEqual(idle.count(proceed, lambda p: near(p, (84, 247, 255), 10)), 0)
            client.move(528, 415)
            client.wait_for_screen("window-button-hovered", button_looks("hovered"))

            client.move(512, 384)
            client.xdotool("windowfocus", client.window)
            # The name field has the focus: Escape ends its editing and keeps the half-typed name,
            # which a login then sends; with no field focused, Escape closes the window.
            client.type("Gwen")
            client.key("Escape")
            client.click(562, 357)  # the password field
            client.type("pw")
            client.key("Return")
            client.wait_for_line("logging in as Gwen")
            client.wait_for_line("account_id=")
            client.key("Escape")
            client.proc.wait(10)
            self.assertEqual(client.proc.returncode, 0)

    def test_help_and_version_answer_without_a_window(self):
        cases = [  # (arguments, exit code, what standard output starts with, what it holds)
            (["--help"], 0, "usage: hexwarden [--plaintext] [SERVER_ADDRESS]", "TCP port 7777"),
            (["--version"], 0, "hexwarden ", ""),
        ]
        for args, code, start, holds in cases:
            with self.subTest(args=args):
                out = subprocess.run([CLIENT] + args, capture_output=True, text=True, timeout=30, env={})
                self.assertEqual(out.returncode, code, out.stderr)
                self.assertTrue(out.stdout.startswith(start), out.stdout)
                self.assertIn(holds, out.stdout)
        refused = [  # (arguments, what standard error names)
            (["--frobnicate"], "unexpected argument '--frobnicate'"),
            (["127.0.0.1:7777,127.0.0.2:abc"], "bad server address '127.0.0.2:abc'"),
            ([","], "bad server address (none given)"),
        ]
        for args, names in refused:
            with self.subTest(args=args):
                wrong = subprocess.run([CLIENT] + args, capture_output=True, text=True, timeout=30, env={})
                self.assertEqual(wrong.returncode, 2)
                self.assertIn(names, wrong.stderr)
                self.assertIn("usage: hexwarden", wrong.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv)
