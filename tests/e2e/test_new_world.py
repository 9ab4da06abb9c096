"""A new user creates a world through the wizard in the real window, against the real server."""
import math
import sqlite3
import sys
import unittest

from harness import Journey, near, wait_until

CENTRE = (512, 384)
HEX_RADIUS, HEX_GAP = 50, 2
PIXELS_PER_YARD = (1.7320508076 * HEX_RADIUS) / 1760  # the adventure hex's map: one-mile children

TEMPERATE = (109, 173, 142)
ARID = (156, 140, 104)
WILDERNESS = (181, 63, 46)
FOREST = (21, 79, 22)
BUTTON_FILL = (109, 106, 102)

THING_WORLD, THING_HEX, THING_POINT_OF_INTEREST = 1, 5, 7


# Part of the parent hex's lower edge, clear of the prompt and the pickers.
PARENT_BOTTOM_EDGE = (450, 634, 120, 14)


def hex_pixel(x, y):
    """Pixel centre of a child hex (cube x, y) around the map centre."""
    column_step = 0.75 * (2 * HEX_RADIUS - HEX_GAP)
    row_step = 1.7320508076 * HEX_RADIUS - HEX_GAP
    odd = x & 1
    return (round(CENTRE[0] + x * column_step),
            round(CENTRE[1] + row_step * (-y + (x + odd) // 2) - (row_step / 2 if odd else 0)))


DOMAIN_HEX = (1, 0, -1)      # right of the centre one
ADVENTURE_HEX = (-1, 0, 1)   # upper left of the centre one
TOWN_AT = (612, 334)
DUNGEON_AT = (420, 450)


def place(client, shot, at, name, finish):
    """Clicks the X under the pointer at `at`, waits for the name field above it and names the place."""
    client.click(*at)
    client.wait_for_screen(shot, lambda s: s.count((at[0] - 150, at[1] - 70, 300, 50), lambda p: sum(p) < 60) > 20)
    client.type(name)
    client.key(finish)


def exact(colour):
    return lambda p: near(p, colour, 3)


def centroid(shot, rect, colour):
    """Centre of the pixels of `colour` in `rect`, or None when there are too few to be a swatch."""
    x0, y0, w, h = rect
    points = [(x, y) for y in range(y0, y0 + h, 2) for x in range(x0, x0 + w, 2)
              if near(shot.pixel(x, y), colour, 3)]
    if len(points) < 10:
        return None
    return (sum(p[0] for p in points) // len(points), sum(p[1] for p in points) // len(points))


class NewWorldJourneys(unittest.TestCase):
    def wait_for_swatch(self, client, name, rect, colour):
        found = {}

        def seen(shot):
            found["at"] = centroid(shot, rect, colour)
            return found["at"] is not None
        client.wait_for_screen(name, seen, timeout=15)
        return found["at"]

    def wait_for_zooms(self, client, count):
        wait_until(lambda: client.output().count("new world zoom: t=0.96") >= count, 20,
                   f"zoom {count} to end")

    def test_new_user_creates_a_world_step_by_step_and_finds_it_under_my_worlds(self):
        with Journey("new-world") as j:
            client = j.start_client()
            client.wait_for_title("Hexwarden")
            client.wait_for_screen("new-world-00-login", lambda s: near(s.pixel(20, 20), (130, 130, 130)))
            client.type("dora")
            client.key("Tab")
            client.type("pw")
            client.key("Return")
            client.wait_for_line("account_id=")
            client.wait_for_screen("new-world-01-list", lambda s: s.count((15, 15, 60, 40), exact(BUTTON_FILL)) > 50)

            client.click(40, 35)  # "New World"
            client.wait_for_title("New World Setup")
            client.screenshot("new-world-02-name")
            client.type("Eldora")
            client.key("Tab")

            temperate = self.wait_for_swatch(client, "new-world-03-climate", (16, 80, 300, 400), TEMPERATE)
            client.click(*temperate)

            domain = hex_pixel(*DOMAIN_HEX[:2])
            client.wait_for_screen("new-world-04-domain-hex",
                                   lambda s: s.count(PARENT_BOTTOM_EDGE, exact(TEMPERATE)) > 20)
            client.click(*domain)

            wilderness = self.wait_for_swatch(client, "new-world-05-habitation",
                                              (domain[0] - 300, domain[1] - 200, 600, 150), WILDERNESS)
            client.click(*wilderness)
            self.wait_for_zooms(client, 1)

            # The domain hex's children, outlined in the habitation's colour.
            adventure = hex_pixel(*ADVENTURE_HEX[:2])
            client.wait_for_screen("new-world-06-adventure-hex",
                                   lambda s: s.count(PARENT_BOTTOM_EDGE, exact(WILDERNESS)) > 20)
            client.click(*adventure)

            # The elevation picker beside the hex: "Flat" is its second button.
            flat = (adventure[0] - 50 + 20, adventure[1] - 125 + 68 + 20)
            client.wait_for_screen("new-world-07-elevation",
                                   lambda s: near(s.pixel(adventure[0] - 45, flat[1]), BUTTON_FILL, 3))
            client.click(*flat)

            forest = self.wait_for_swatch(client, "new-world-08-flora", (16, 80, 300, 500), FOREST)
            client.click(*forest)
            self.wait_for_zooms(client, 2)

            client.wait_for_screen("new-world-09-town-spot",
                                   lambda s: s.count(PARENT_BOTTOM_EDGE, exact(FOREST)) > 20)
            place(client, "new-world-10-town-name", TOWN_AT, "Brin", "Tab")

            # The town's name button over it, its text above where the name field was.
            client.wait_for_screen("new-world-11-dungeon-spot",
                                   lambda s: s.count((TOWN_AT[0] - 40, TOWN_AT[1] - 76, 80, 20),
                                                     lambda p: sum(p) < 60) > 10)
            place(client, "new-world-12-dungeon-name", DUNGEON_AT, "Cave", "Return")

            # Ready: "Save World" at the bottom. Back once through the climate entry on the right.
            client.wait_for_screen("new-world-13-ready",
                                   lambda s: s.count((440, 693, 144, 40), exact(BUTTON_FILL)) > 100)
            entry = self.wait_for_swatch(client, "new-world-13-ready", (774, 24, 250, 60), TEMPERATE)
            client.click(*entry)
            arid = self.wait_for_swatch(client, "new-world-14-climate-again", (16, 80, 300, 400), ARID)
            client.click(*arid)
            client.wait_for_screen("new-world-15-ready-again",
                                   lambda s: (s.count((440, 693, 144, 40), exact(BUTTON_FILL)) > 100
                                              and centroid(s, (774, 24, 250, 60), ARID) is not None))
            client.click(512, 712)  # "Save World"

            client.wait_for_title("Hexwarden")
            client.wait_for_screen("new-world-16-my-worlds",
                                   lambda s: s.count((30, 120, 200, 40), lambda p: sum(p) < 200) > 20)
            self.assertEqual(client.close(), 0)
            j.server.stop()

            db = sqlite3.connect(f"file:{j.server.db}?mode=ro", uri=True)
            try:
                worlds = db.execute("SELECT id, name, owner_id FROM things WHERE type = ?", (THING_WORLD,)).fetchall()
                self.assertEqual(len(worlds), 1, worlds)
                world_id, name, owner = worlds[0]
                self.assertEqual(bytes(name), b"Eldora")
                hexes = db.execute("SELECT state, hex_x, hex_y, hex_z, pos_x, pos_y, quantity FROM things"
                                   " WHERE type = ? AND world_id = ? ORDER BY quantity DESC",
                                   (THING_HEX, world_id)).fetchall()
                self.assertEqual([h[:4] for h in hexes],
                                 [(2, 0, 0, 0), (1, *DOMAIN_HEX), (9, *ADVENTURE_HEX)])  # Arid, Wilderness, Forest
                adventure_pos = hexes[2][4:6]
                places = db.execute("SELECT name, pos_x, pos_y, owner_id FROM things"
                                    " WHERE type = ? AND world_id = ? ORDER BY id",
                                    (THING_POINT_OF_INTEREST, world_id)).fetchall()
                self.assertEqual([bytes(p[0]) for p in places], [b"Brin", b"Cave"])
                for (_, x, y, place_owner), clicked in zip(places, (TOWN_AT, DUNGEON_AT)):
                    want = ((clicked[0] - CENTRE[0]) / PIXELS_PER_YARD, (CENTRE[1] - clicked[1]) / PIXELS_PER_YARD)
                    got = (x - adventure_pos[0], y - adventure_pos[1])
                    # Within one pixel of the click: the pointer lands on whole pixels.
                    self.assertLess(math.dist(got, want), 1.5 / PIXELS_PER_YARD, (got, want))
                    self.assertEqual(place_owner, owner)
            finally:
                db.close()


if __name__ == "__main__":
    unittest.main(argv=sys.argv)
