"""Journeys through the login and world list screens, against the real server."""
import os
import re
import socket
import sys
import unittest

from harness import PORT, Journey, near, wait_until

GREY_BACKDROP = (130, 130, 130)
PARCHMENT = (231, 215, 177)
ALERT = (100, 0, 0)
LOGIN_BOX = (312, 259, 400, 250)  # centred 400 x 250 on the 1024 x 768 window
PROCEED = (527, 414)
TRUST_BOX = (192, 254, 640, 260)  # the trust window, centred
TRUST_BUTTON = (400, 420)


def dark(p):
    return sum(p) < 200


def wait_for_login_box(client, name):
    return client.wait_for_screen(name, lambda s: near(s.pixel(20, 20), GREY_BACKDROP))


def login(client, name, password):
    client.type(name)
    client.key("Tab")
    client.type(password)
    client.key("Return")


class LoginJourneys(unittest.TestCase):
    def test_new_account_sees_own_and_other_worlds(self):
        with Journey("new-account") as j:
            j.server.seed_world("bob", "hunter2", "Bobland")
            client = j.start_client()
            client.wait_for_title("Hexwarden")
            wait_for_login_box(client, "new-account-1-login")

            login(client, "alice", "s3cret")
            client.wait_for_line("account_id=")
            # "My Worlds" is empty; "Other Worlds" lists bob's world.
            shot = client.wait_for_screen("new-account-2-worlds",
                                          lambda s: s.count((724, 120, 200, 40), dark) > 20)
            self.assertTrue(near(shot.pixel(500, 700), PARCHMENT), shot.pixel(500, 700))
            self.assertEqual(shot.count((30, 120, 200, 40), dark), 0)
            self.assertNotIn("s3cret", client.output())

            client.click(760, 136)
            client.wait_for_title("Bobland")
            self.assertEqual(client.close(), 0)

    def test_wrong_password_shows_bad_login_details(self):
        with Journey("bad-password") as j:
            j.server.seed_world("bob", "hunter2", "Bobland")
            client = j.start_client()
            client.wait_for_title("Hexwarden")
            wait_for_login_box(client, "bad-password-0-login")
            login(client, "bob", "wrong")
            client.wait_for_output("BadPw")
            client.wait_for_screen("bad-password", lambda s: s.count(LOGIN_BOX, lambda p: near(p, ALERT, 30)) > 30)
            self.assertEqual(client.title(), "Hexwarden")
            self.assertEqual(client.close(), 0)

    def test_a_killed_server_costs_nothing_the_client_logs_in_again_and_reopens_the_world(self):
        with Journey("reconnect") as j:
            j.server.seed_world("carol", "pw", "Carolland")
            client = j.start_client()
            client.wait_for_title("Hexwarden")
            wait_for_login_box(client, "reconnect-0-login")
            login(client, "carol", "pw")
            client.wait_for_line("account_id=")
            client.wait_for_screen("reconnect-1-worlds", lambda s: s.count((30, 120, 200, 40), dark) > 20)
            client.click(40, 136)
            client.wait_for_title("Carolland")

            j.server.proc.kill()  # as a crash or a power cut would
            j.server.proc.wait()
            client.wait_for_screen("reconnect-2-lost", lambda s: (
                near(s.pixel(20, 20), PARCHMENT) and s.count((312, 364, 400, 40), lambda p: near(p, ALERT, 30)) > 30))

            j.server.start()
            # Back without a word from the user: logged in again, the world open again.
            client.wait_for_line("reopening the world after a lost connection", timeout=30)
            client.wait_for_output_count("logging in as carol", 2)
            client.wait_for_title("Carolland")
            client.wait_for_screen("reconnect-3-world-again", lambda s: not near(s.pixel(20, 20), GREY_BACKDROP)
                                   and s.count((312, 364, 400, 40), lambda p: near(p, ALERT, 30)) == 0, timeout=20)
            self.assertEqual(client.close(), 0)

    def test_the_login_box_holds_no_connection_so_a_slow_user_is_never_dropped(self):
        with Journey("slow-login", server_args=("--login-timeout", "1")) as j:
            j.server.seed_world("dora", "pw", "Doraland")
            client = j.start_client()
            client.wait_for_title("Hexwarden")
            wait_for_login_box(client, "slow-login-0-login")
            # A connection opened after the client's window is dropped for the login deadline: by
            # then any connection of the client's own would have been dropped too.
            with socket.create_connection((j.server.host, PORT)) as canary:
                canary.settimeout(15)
                self.assertEqual(canary.recv(1), b"")
            wait_until(lambda: "did not log in in time" in j.server.log_text(), 10, "the canary's drop")
            self.assertEqual(j.server.log_text().count("did not log in in time"), 1, "only the canary's")
            login(client, "dora", "pw")
            client.wait_for_line("account_id=")
            client.wait_for_screen("slow-login-1-worlds", lambda s: s.count((30, 120, 200, 40), dark) > 20)
            self.assertEqual(j.server.log_text().count("did not log in in time"), 1)
            self.assertEqual(client.close(), 0)

    def test_a_server_met_first_is_trusted_through_the_window_and_then_known(self):
        with Journey("trust") as j:
            j.server.seed_world("fay", "pw", "Fayland")
            fingerprint = wait_until(lambda: re.search(r"fingerprint \(SHA-256\) ([0-9A-F:]{95})",
                                                       j.server.log_text()), 10, "the fingerprint").group(1)
            # Its loopback address is treated as any other: the client asks.
            client = j.start_client(extra_env={"HEXWARDEN_TRUST_LOOPBACK": "0"})
            client.wait_for_title("Hexwarden")
            wait_for_login_box(client, "trust-0-login")
            login(client, "fay", "pw")
            client.wait_for_output("asking whether to trust")
            self.assertNotIn("logging in as", client.output(), "nothing is sent before the user decides")
            client.wait_for_screen("trust-1-window", lambda s: s.count(TRUST_BOX, lambda p: near(p, PARCHMENT)) > 1000)
            client.click(*TRUST_BUTTON)
            client.wait_for_line("account_id=")
            known = os.path.join(client.config_home, "hexwarden", "known_servers")
            with open(known) as f:
                self.assertEqual(f.read(), f"{j.server.host}:{PORT} {fingerprint}\n")
            self.assertEqual(os.stat(known).st_mode & 0o777, 0o600)
            self.assertEqual(client.close(), 0)

            again = j.start_client(extra_env={"HEXWARDEN_TRUST_LOOPBACK": "0"})
            again.wait_for_title("Hexwarden")
            wait_for_login_box(again, "trust-2-login-again")
            login(again, "fay", "pw")
            again.wait_for_line("account_id=")
            self.assertNotIn("asking whether to trust", again.output())
            self.assertEqual(again.close(), 0)

    def test_without_a_server_the_login_box_says_so_and_a_later_server_is_reached(self):
        with Journey("no-server") as j:
            j.server.seed_world("erin", "pw", "Erinland")
            j.server.stop()
            client = j.start_client()
            client.wait_for_title("Hexwarden")
            wait_for_login_box(client, "no-server-0-login")
            login(client, "erin", "pw")
            client.wait_for_screen("no-server-1-unreachable",
                                   lambda s: s.count(LOGIN_BOX, lambda p: near(p, ALERT, 30)) > 30)
            j.server.start()
            client.click(*PROCEED)
            client.wait_for_line("account_id=")
            self.assertEqual(client.close(), 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv)
