"""Journeys through the login and world list screens, against the real server."""
import sys
import time
import unittest

from harness import Journey, near, wait_until

GREY_BACKDROP = (130, 130, 130)
PARCHMENT = (231, 215, 177)
ALERT = (100, 0, 0)
LOGIN_BOX = (312, 259, 400, 250)  # centred 400 x 250 on the 1024 x 768 window


def dark(p):
    return sum(p) < 200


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
            shot = client.screenshot("new-account-1-login")
            self.assertTrue(near(shot.pixel(20, 20), GREY_BACKDROP), shot.pixel(20, 20))

            login(client, "alice", "s3cret")
            client.wait_for_line("account_id=")
            time.sleep(0.5)
            shot = client.screenshot("new-account-2-worlds")
            self.assertTrue(near(shot.pixel(500, 700), PARCHMENT), shot.pixel(500, 700))
            # "My Worlds" is empty; "Other Worlds" lists bob's world.
            self.assertEqual(shot.count((30, 120, 200, 40), dark), 0)
            self.assertGreater(shot.count((724, 120, 200, 40), dark), 20)
            self.assertNotIn("s3cret", client.output())

            client.click(760, 136)
            client.wait_for_title("Bobland")
            self.assertEqual(client.close(), 0)

    def test_wrong_password_shows_bad_login_details(self):
        with Journey("bad-password") as j:
            j.server.seed_world("bob", "hunter2", "Bobland")
            client = j.start_client()
            client.wait_for_title("Hexwarden")
            login(client, "bob", "wrong")
            client.wait_for_output("BadPw")
            time.sleep(0.3)
            shot = client.screenshot("bad-password")
            self.assertGreater(shot.count(LOGIN_BOX, lambda p: near(p, ALERT, 30)), 30)
            self.assertEqual(client.title(), "Hexwarden")
            self.assertEqual(client.close(), 0)

    def test_lost_server_shows_reconnecting_then_login(self):
        with Journey("reconnect") as j:
            client = j.start_client()
            client.wait_for_title("Hexwarden")
            login(client, "carol", "pw")
            client.wait_for_line("account_id=")

            j.server.stop()

            def reconnect_notice():
                shot = client.screenshot("reconnect-1-lost")
                return (near(shot.pixel(20, 20), PARCHMENT) and
                        shot.count((312, 364, 400, 40), lambda p: near(p, ALERT, 30)) > 30)
            wait_until(reconnect_notice, 10, "the reconnect notice", interval=0.5)

            j.server.start()

            def login_box():
                shot = client.screenshot("reconnect-2-back")
                return near(shot.pixel(20, 20), GREY_BACKDROP)
            wait_until(login_box, 20, "the login box", interval=0.5)
            self.assertEqual(client.close(), 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv)
