"""A game master's world painted out to its last level, some 52,000 hexes: each level zoomed into
shows every hex painted there, down to the detail hexes that were painted last of all."""
import sys
import unittest

from harness import CIVILIZATION, PLAIN, WATER, WILDERNESS, Journey, near
from test_map_building import at_level, hex_pixel, login_and_open

WINDOW_W, WINDOW_H = 1024, 768
# The 37 children of a hex, as (x, y): the cells within three steps of its centre, where a step
# changes x, y or both by one in the same direction.
CHILDREN = [(x, y) for x in range(-3, 4) for y in range(-3, 4) if abs(x - y) <= 3]


def dark(p):
    return sum(p) < 100


def painted(colours):
    """Every one of the 37 child hexes shows one of `colours` around its centre. The parent's outline
    crosses the six corner hexes and a place's mark covers part of one; an empty cell shows none."""
    def check(s):
        return all(s.count((x - 12, y - 12, 24, 24), lambda p: any(near(p, c, 20) for c in colours)) > 100
                   for x, y in (hex_pixel(q, r) for q, r in CHILDREN))
    return check


class BigWorldJourneys(unittest.TestCase):
    def test_every_level_of_a_world_painted_out_shows_the_hexes_painted_there(self):
        with Journey("big-world") as j:
            j.server.paint_world("gm", "quill", "Bigland")
            gm = j.start_client()
            login_and_open(gm, "gm", "quill", (40, 136), "Bigland")
            gm.move(WINDOW_W - 20, WINDOW_H - 20)
            # The world's one campaign hex is entered at once: its 37 domain hexes, the one the world
            # was made with in the wilderness, the rest civilised.
            gm.wait_for_screen("big-world-1-campaign", painted((CIVILIZATION, WILDERNESS)), timeout=30)
            gm.wheel(*hex_pixel(1, 0))
            gm.move(WINDOW_W - 20, WINDOW_H - 20)
            gm.wait_for_screen("big-world-2-domain", at_level(WILDERNESS, 2))
            # Its 37 adventure hexes: plains, and the lake the world was made with.
            gm.wait_for_screen("big-world-2-domain-hexes", painted((PLAIN, WATER)))
            gm.wheel(*hex_pixel(0, 1))
            gm.move(WINDOW_W - 20, WINDOW_H - 20)
            # The 37 detail hexes of the adventure hex with the town, the last of the 52,000 painted:
            # lakes, among the hills of the adventure hexes around it.
            gm.wait_for_screen("big-world-3-adventure", painted((WATER,)))
            # Moved some thirty hexes across the level, the map shows what was painted there too: the
            # hills of adventure hexes far from the one zoomed into.
            for _ in range(3):
                gm.drag([(900, 650), (500, 400), (100, 150)], button="3")
            gm.move(WINDOW_W - 20, WINDOW_H - 20)
            gm.wait_for_screen("big-world-4-moved", lambda s: s.count((212, 184, 600, 400), dark) > 500)


if __name__ == "__main__":
    unittest.main(argv=sys.argv)
