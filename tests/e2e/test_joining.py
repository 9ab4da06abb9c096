"""A world gains a player from the client alone: the outsider asks to join, the game master accepts,
the player creates a first character at the town, the game master grants it, and a place the game
master adds shows on the player's map."""
import sys
import unittest

from harness import TROPICAL, WILDERNESS, Journey, near
from test_map_building import at_level, hex_pixel, log_in

WINDOW_W, WINDOW_H = 1024, 768
ROW_TOP = 10
HERO = "Þórr the Greyhaven"
CHARACTER = 4  # the Character thing type


def button_grey(p):
    # The fill of the row's buttons and of text buttons, idle or hovered.
    return 95 <= p[0] <= 140 and 0 <= p[0] - p[2] <= 12 and abs(p[0] - p[1]) <= 5


def dark(p):
    return sum(p) < 120


def spans(shot, y, x0, x1, predicate):
    """Runs of consecutive x in [x0, x1) on row y whose pixel satisfies `predicate`."""
    runs, start = [], None
    for x in range(x0, x1):
        if predicate(shot.pixel(x, y)):
            if start is None:
                start = x
        elif start is not None:
            runs.append((start, x))
            start = None
    if start is not None:
        runs.append((start, x1))
    return [r for r in runs if r[1] - r[0] >= 20]


def row_buttons(shot):
    """The button row's buttons, left to right, as (left, right) pairs."""
    return spans(shot, ROW_TOP + 5, 0, 700, button_grey)


def text_bands(shot, rect):
    """Rows of dark text inside `rect`, as (top, bottom) pairs, top to bottom."""
    x0, y0, w, h = rect
    bands, start = [], None
    for y in range(y0, y0 + h):
        inked = sum(1 for x in range(x0, x0 + w, 2) if dark(shot.pixel(x, y))) >= 2
        if inked and start is None:
            start = y
        elif not inked and start is not None:
            bands.append((start, y))
            start = None
    return [b for b in bands if b[1] - b[0] >= 6]


def box(x, y):
    return (x - 12, y - 12, 24, 24)


def changed_since(before, rect):
    """How many pixels of `rect` differ clearly from the same pixels of `before`."""
    x0, y0, w, h = rect
    return lambda s: sum(1 for y in range(y0, y0 + h) for x in range(x0, x0 + w)
                         if sum(abs(a - b) for a, b in zip(s.pixel(x, y), before.pixel(x, y))) > 60)


def open_world(client, name, at):
    client.wait_for_screen(f"{name}-worlds", lambda s: s.count((at[0] - 20, at[1] - 16, 150, 32), dark) > 20)
    client.click(*at)
    client.wait_for_title("Joinland")


class JoiningJourneys(unittest.TestCase):
    def test_an_outsider_joins_creates_a_character_is_granted_and_sees_a_new_place(self):
        with Journey("joining") as j:
            j.server.seed_world("gm", "quill", "Joinland")
            gm = j.start_client()
            log_in(gm, "gm", "quill")
            open_world(gm, "gm", (40, 136))
            gm.move(WINDOW_W - 20, WINDOW_H - 20)
            gm.wait_for_screen("joining-gm-1-campaign", at_level(TROPICAL, 1), timeout=15)

            # The outsider finds the world under "Other Worlds", sees the notice and asks to join.
            ann = j.start_second_client("player")
            log_in(ann, "ann", "lantern")
            open_world(ann, "ann", (WINDOW_W - 264, 136))
            ann.wait_for_output("message=Not in World")
            join_x, join_y = WINDOW_W // 2, (WINDOW_H - 32) // 2 + 50 + 24
            ann.wait_for_screen("joining-player-1-notice",
                                lambda s: s.count((join_x - 40, join_y - 10, 80, 20), button_grey) > 200)
            ann.click(join_x, join_y)
            ann.wait_for_line("sent request to join")
            ann.move(WINDOW_W - 20, WINDOW_H - 20)
            ann.wait_for_screen("joining-player-2-pending",
                                lambda s: s.count((join_x - 40, join_y - 10, 80, 20), button_grey) < 20)

            # The game master's envelope: its red seal sits in the button row after "Back".
            def seal(s):
                return s.find((40, ROW_TOP + 5, 200, 14), lambda p: p[0] > 120 and p[1] < 100 and p[2] < 90)
            shot = gm.wait_for_screen("joining-gm-2-envelope", seal)
            seal_x, seal_y = seal(shot)
            gm.click(seal_x - 9, seal_y)
            gm.move(WINDOW_W - 20, WINDOW_H - 20)

            # "Accept" is the only text button in the requests window.
            def accept(s):
                return s.find((100, 80, WINDOW_W - 300, 500), button_grey)
            shot = gm.wait_for_screen("joining-gm-3-requests", accept)
            gm.click(*accept(shot))
            gm.wait_for_line("Accept clicked!")

            # The new member gets the welcome scroll: name, Tab, description, then the town.
            ann.wait_for_line("allocing new_character string space", timeout=20)
            scroll = (WINDOW_W // 4, WINDOW_H // 6, WINDOW_W // 2, 2 * WINDOW_H // 3)
            ann.move(scroll[0] + scroll[2] // 2, scroll[1] + 60)
            # Typed as a person types, capitals and letters beyond ASCII in one go.
            ann.type(HERO)
            ann.key("Tab")
            ann.type("A ranger")
            ann.click(scroll[0] + 300, scroll[1] + 55)  # a click off the box leaves the description

            # Under "Description:" and its text come the heading and the places offered, the last
            # rows of text: a player sees the town, not the dungeon.
            list_area = (scroll[0] + 15, scroll[1] + 150, 200, scroll[3] - 160)
            shot = ann.wait_for_screen("joining-player-3-location",
                                       lambda s: len(text_bands(s, list_area)) >= 4)
            town = text_bands(shot, list_area)[-1]
            ann.click(scroll[0] + 40, (town[0] + town[1]) // 2)
            ann.move(WINDOW_W - 20, WINDOW_H - 20)
            # Owning a character opens the world: the map at the campaign hex, the seeded domain hex.
            ann.wait_for_screen("joining-player-4-map", lambda s: at_level(TROPICAL, 1)(s), timeout=20)

            # The game master sees it Pending in Personae and grants it.
            gm.move(WINDOW_W - 20, WINDOW_H - 20)
            shot = gm.wait_for_screen("joining-gm-4-row", lambda s: len(row_buttons(s)) >= 3)
            personae = row_buttons(shot)[1]
            gm.click((personae[0] + personae[1]) // 2, ROW_TOP + 20)
            gm.move(WINDOW_W - 20, WINDOW_H - 20)

            # "Grant" and "Banish" sit at the right of the pending character's row, "Grant" first and
            # left of "Beget" above it.
            def grant(s):
                return s.find((120, 95, 95, 45), button_grey)
            shot = gm.wait_for_screen("joining-gm-5-pending", grant)
            characters_seen = gm.output().count("type=Character")
            gm.click(*grant(shot))
            gm.wait_for_output_count("type=Character", characters_seen + 1)
            self.assertEqual(j.server.stored_names(CHARACTER), [HERO.encode("utf-8")])
            gm.move(WINDOW_W - 20, WINDOW_H - 20)
            gm.wait_for_screen("joining-gm-6-granted", lambda s: grant(s) is None)
            gm.click((personae[0] + personae[1]) // 2, ROW_TOP + 20)  # closes the panel again

            # Both go down to the seeded domain hex; the game master on to its adventure hex.
            for client, who in ((gm, "gm"), (ann, "player")):
                client.wheel(*hex_pixel(1, 0))
                client.move(WINDOW_W - 20, WINDOW_H - 20)
                client.wait_for_screen(f"joining-{who}-7-domain", at_level(WILDERNESS, 2))
            gm.wheel(*hex_pixel(0, 1))
            gm.move(WINDOW_W - 20, WINDOW_H - 20)
            shot = gm.wait_for_screen("joining-gm-8-adventure", lambda s: len(row_buttons(s)) >= 5)

            # Where the new place will show on the player's domain map: a sixth of its offset at the
            # adventure level, around the adventure hex.
            dx, dy = 150, 60
            hx, hy = hex_pixel(0, 1)
            seen_at = (hx + dx // 6, hy + dy // 6)
            before = ann.screenshot("joining-player-8-before")

            add = row_buttons(shot)[3]
            gm.click((add[0] + add[1]) // 2, ROW_TOP + 20)
            gm.click(WINDOW_W // 2 + dx, WINDOW_H // 2 + dy)
            gm.wait_for_screen("joining-gm-9-type-window",
                               lambda s: s.count((WINDOW_W // 4, 60, 300, 80), dark) > 100)
            gm.click(WINDOW_W // 4 + 150, 60 + 40 + 16)  # into the name field
            gm.type("Old Mill")
            gm.key("Tab")
            types = (WINDOW_W // 4 + 10, 134, 200, 330)
            shot = gm.wait_for_screen("joining-gm-10-types", lambda s: len(text_bands(s, types)) >= 12)
            last = text_bands(shot, types)[-1]  # "Ruined Tomb": a place players are shown
            places_seen = ann.output().count("type=Point of Interest")
            gm.click(WINDOW_W // 4 + 40, (last[0] + last[1]) // 2)
            ann.wait_for_output_count("type=Point of Interest", places_seen + 1)
            ann.wait_for_screen("joining-player-9-new-place", lambda s: changed_since(before, box(*seen_at))(s) > 15)

            self.assertEqual(ann.close(), 0)
            self.assertEqual(gm.close(), 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv)
