"""A game master builds a world out level by level from the map while a member watches live."""
import sys
import unittest

from harness import CIVILIZATION, FOREST, ROAD, TROPICAL, WATER, WILDERNESS, Journey, near

WINDOW_W, WINDOW_H = 1024, 768
ZOOM_PANEL_X = WINDOW_W - 150


def hex_pixel(q, r):
    """Window position of a child hex (cube x, y) with 50-pixel hexes and a gap of 2."""
    col_step, row_step = 0.75 * (2 * 50 - 2), 3 ** 0.5 * 50 - 2
    return int(WINDOW_W / 2 + col_step * q), int(WINDOW_H / 2 + row_step * (q / 2 - r))


def is_(colour, tolerance=20):
    return lambda p: near(p, colour, tolerance)


def zoom_stop(level, deepest):
    """Where the zoom panel draws the stop of `level`."""
    return int(ZOOM_PANEL_X + 24 + level * 92 / deepest)


def at_level(colour, level):
    # The stop of the level shown is drawn in the colour of the hex entered there.
    x = zoom_stop(level, level)
    return lambda s: s.count((x - 2, 76, 5, 6), is_(colour)) >= 6


def hex_filled(q, r, colour):
    x, y = hex_pixel(q, r)
    return lambda s: s.count((x - 10, y - 10, 20, 20), is_(colour)) > 300


def log_in(client, name, password):
    client.wait_for_title("Hexwarden")
    client.wait_for_screen(f"{name}-login", lambda s: near(s.pixel(20, 20), (130, 130, 130)))
    client.type(name)
    client.key("Tab")
    client.type(password)
    client.key("Return")
    client.wait_for_line("account_id=")


def login_and_open(client, name, password, world_at, title):
    log_in(client, name, password)
    client.wait_for_screen(f"{name}-worlds", lambda s: s.count((world_at[0] - 20, world_at[1] - 16, 150, 32),
                                                                  lambda p: sum(p) < 200) > 20)
    client.click(*world_at)
    client.wait_for_title(title)


class MapBuildingJourneys(unittest.TestCase):
    def pick(self, client, name, rect, colour):
        """Clicks the picker button drawn in `colour` inside `rect`."""
        shot = client.wait_for_screen(name, lambda s: s.find(rect, is_(colour, 6)) is not None)
        client.click(*shot.find(rect, is_(colour, 6)))

    def test_game_master_builds_a_world_level_by_level_and_a_member_sees_it_live(self):
        with Journey("map-building") as j:
            j.server.seed_world("gm", "quill", "Buildland", member=("mia", "lantern", "Tenser"))
            gm = j.start_client()
            login_and_open(gm, "gm", "quill", (40, 136), "Buildland")
            mia = j.start_second_client("member")
            login_and_open(mia, "mia", "lantern", (WINDOW_W - 264, 136), "Buildland")

            # Both open at the Campaign level of the only campaign hex, the seeded domain hex on it.
            for client, who in ((gm, "gm"), (mia, "member")):
                client.move(WINDOW_W - 20, WINDOW_H - 20)
                client.wait_for_screen(f"{who}-1-campaign", lambda s: at_level(TROPICAL, 1)(s)
                                       and hex_filled(1, 0, WILDERNESS)(s), timeout=15)

            # A civilized domain hex, painted with the habitation picker above it.
            gm.click(*hex_pixel(-1, 0))
            x, y = hex_pixel(-1, 0)
            self.pick(gm, "gm-2-habitation", (x - 250, y - 160, 500, 120), CIVILIZATION)
            gm.move(WINDOW_W - 20, WINDOW_H - 20)
            gm.wait_for_screen("gm-3-domain-painted", hex_filled(-1, 0, CIVILIZATION))
            mia.wait_for_screen("member-3-domain-seen", hex_filled(-1, 0, CIVILIZATION))

            # Into it with the wheel; an adventure hex, elevation first, then flora.
            for client, who in ((gm, "gm"), (mia, "member")):
                client.wheel(*hex_pixel(-1, 0))
                client.move(WINDOW_W - 20, WINDOW_H - 20)
                client.wait_for_screen(f"{who}-4-domain-level", at_level(CIVILIZATION, 2))
            gm.click(*hex_pixel(1, 0))
            gm.wait_for_screen("gm-5-elevation", lambda s: s.count((16, 80, 200, 260), lambda p: sum(p) < 100) > 50)
            gm.click(40, 208 + 14)  # "Hills"
            self.pick(gm, "gm-6-flora", (16, 80, 260, 400), FOREST)
            gm.move(WINDOW_W - 20, WINDOW_H - 20)
            gm.wait_for_screen("gm-7-adventure-painted", hex_filled(1, 0, FOREST))
            mia.wait_for_screen("member-7-adventure-seen", hex_filled(1, 0, FOREST))

            # Into the adventure hex: a road crossing one detail hex, a lake in another.
            for client, who in ((gm, "gm"), (mia, "member")):
                client.wheel(*hex_pixel(1, 0))
                client.move(WINDOW_W - 20, WINDOW_H - 20)
                client.wait_for_screen(f"{who}-8-adventure-level", at_level(FOREST, 3))
            gm.click(*hex_pixel(0, 1))
            gm.wait_for_screen("gm-9-road-picker", lambda s: s.count((10, 70, 100, 40), lambda p: sum(p) < 100) > 20)
            gm.click(30, 70 + 16)  # "Road"
            gm.wait_for_screen("gm-10-shapes", lambda s: s.count((16, 178, 50, 50), lambda p: sum(p) < 100) > 10)
            gm.click(16 + 22, 178 + 22)  # the third shape: north to south
            road_x, road_y = hex_pixel(0, 1)
            crossed = lambda s: s.count((road_x - 4, road_y - 35, 9, 25), is_(ROAD)) > 40
            gm.move(WINDOW_W - 20, WINDOW_H - 20)
            gm.wait_for_screen("gm-11-road-painted", crossed)
            mia.wait_for_screen("member-11-road-seen", crossed)

            gm.click(*hex_pixel(-1, 1))
            self.pick(gm, "gm-12-detail-picker", (250, 60, 700, 60), WATER)
            gm.move(WINDOW_W - 20, WINDOW_H - 20)
            gm.wait_for_screen("gm-13-lake-painted", hex_filled(-1, 1, WATER))
            mia.wait_for_screen("member-13-lake-seen", hex_filled(-1, 1, WATER))

            self.assertEqual(mia.close(), 0)
            self.assertEqual(gm.close(), 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv)
