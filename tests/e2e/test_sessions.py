"""A game master runs a play session from the client while a player in the party follows the log."""
import sys
import unittest

from harness import Journey, near
from test_map_building import hex_pixel, login_and_open

WINDOW_W, WINDOW_H = 1024, 768
BUTTON_GRAY = (119, 116, 112)
BUTTON_HOVER_GRAY = (129, 126, 122)
BUTTON_BORDER = (68, 66, 63)
BUTTON_TEXT = (59, 208, 216)
BUTTON_TEXT_HOVER = (84, 247, 255)
DARK_PARCHMENT = (171, 150, 117)
PIN_RED = (133, 40, 25)
# The Session Manager, first placed centred (360 wide, two thirds of the window high) and then
# dragged to the right, off the places at the map's centre.
PLACED = (332, 128, 360, 512)
MANAGER = (632, 128, 360, 512)
# The Edit Time window: three quarters of the width, 100 high, centred vertically.
EDITOR = (128, 334, 768, 100)
PIXELS_PER_YARD = 3 ** 0.5 * 50 / 1760


def button_pixel(p):
    return any(near(p, c, 6) for c in (BUTTON_GRAY, BUTTON_HOVER_GRAY, BUTTON_BORDER, BUTTON_TEXT, BUTTON_TEXT_HOVER))


def buttons_on_line(shot, y, x0=0, x1=WINDOW_W):
    """The (start, end) x ranges of text buttons crossing the line y; the text's smoothed edges
    leave gaps of a few pixels in a button's colours."""
    runs, start, last = [], None, None
    for x in range(x0, x1):
        if button_pixel(shot.pixel(x, y)):
            if start is None or x - last > 4:
                if start is not None and last - start > 12:
                    runs.append((start, last + 1))
                start = x
            last = x
    if start is not None and last - start > 12:
        runs.append((start, last + 1))
    return runs


def text_mask(shot, rect, is_ink):
    """The ink of a text in `rect` as a set of points relative to its top-left ink pixel."""
    x0, y0, w, h = rect
    points = [(x, y) for y in range(y0, y0 + h) for x in range(x0, x0 + w) if is_ink(shot.pixel(x, y))]
    if not points:
        return frozenset()
    left, top = min(x for x, _ in points), min(y for _, y in points)
    return frozenset((x - left, y - top) for x, y in points)


def same_text(a, b):
    """Two masks of the same text in the same font agree almost everywhere."""
    if not a or not b:
        return False
    return len(a & b) / len(a | b) > 0.9


def changed(a, b):
    """A text of the same rendering changed: more than its edges' noise, even by one glyph (which
    same_text, made for two renderings, would let pass)."""
    return len(a ^ b) > 12


def dark(p):
    return sum(p) < 200


class SessionJourneys(unittest.TestCase):
    def row_button(self, client, name, index, count):
        """Clicks the index-th of `count` buttons of the button row."""
        shot = client.wait_for_screen(name, lambda s: len(buttons_on_line(s, 26)) == count)
        start, end = buttons_on_line(shot, 26)[index]
        client.click((start + end) // 2, 26)

    def test_game_master_runs_a_session_and_the_player_in_the_party_sees_the_same_log(self):
        with Journey("sessions") as j:
            j.server.seed_world("gm", "quill", "Partyland", member=("mia", "lantern", "Tenser"))
            gm = j.start_client()
            login_and_open(gm, "gm", "quill", (40, 136), "Partyland")
            mia = j.start_second_client("player")
            login_and_open(mia, "mia", "lantern", (WINDOW_W - 264, 136), "Partyland")

            # Down to the Adventure level, where the town and the dungeon are.
            for client, who in ((gm, "gm"), (mia, "player")):
                client.move(WINDOW_W - 20, WINDOW_H - 20)
                client.wait_for_screen(f"{who}-1-campaign", lambda s: len(buttons_on_line(s, 26)) >= 3, timeout=15)
                client.wheel(*hex_pixel(1, 0))
                client.move(WINDOW_W - 20, WINDOW_H - 20)
                client.wait_for_screen(f"{who}-2-domain", lambda s: True)
                client.wheel(*hex_pixel(0, 1))
                client.move(WINDOW_W - 20, WINDOW_H - 20)
            # The player's row: Back, Personae, Places; no Session while no session runs.
            mia.wait_for_screen("player-3-adventure", lambda s: len(buttons_on_line(s, 26)) == 3)
            # The game master's row at this level: Back, Personae, Places, Add, Session.
            self.row_button(gm, "gm-3-adventure", 4, 5)
            gm.wait_for_screen("gm-4-manager", lambda s: s.count((PLACED[0] + 80, PLACED[1] + 40, 80, 30),
                                                                 button_pixel) > 100)
            gm.drag([(PLACED[0] + 200 + 50 * step, PLACED[1] + 300) for step in range(7)])
            gm.wait_for_screen("gm-4-moved", lambda s: s.count((MANAGER[0] + 80, MANAGER[1] + 40, 80, 30),
                                                               button_pixel) > 100)
            gm.click(MANAGER[0] + 100, MANAGER[1] + 52)  # "Add": Personae opens to choose
            gm.wait_for_screen("gm-5-choose", lambda s: s.count((26, 100, 200, 30), dark) > 50)
            gm.click(60, 116)  # "Tenser" - Idle
            # The party of one: Start appears at the window's top right.
            shot = gm.wait_for_screen("gm-6-party", lambda s: buttons_on_line(
                s, MANAGER[1] + 16, MANAGER[0] + 200, MANAGER[0] + MANAGER[2] - 29) != [])
            start, end = buttons_on_line(shot, MANAGER[1] + 16, MANAGER[0] + 200, MANAGER[0] + MANAGER[2] - 29)[0]
            gm.click((start + end) // 2, MANAGER[1] + 16)
            gm.wait_for_line("setting started_at")
            # Running: the slider on the speed, then the Session button at the player's.
            track = MANAGER[1] + 130 + 16
            shot = gm.wait_for_screen("gm-7-started", lambda s: s.find((MANAGER[0] + 100, track - 4, 250, 8),
                                                                       lambda p: near(p, DARK_PARCHMENT, 6)))
            left = min(x for x in range(MANAGER[0] + 100, MANAGER[0] + 350)
                       if near(shot.pixel(x, track), DARK_PARCHMENT, 6))
            gm.click(left + 60, track)
            self.row_button(mia, "player-8-session-button", 3, 4)
            mia.wait_for_screen("player-9-manager", lambda s: s.count(PLACED, dark) > 200)

            # The party pin stands at the town; it is dragged onto the dungeon.
            town = (WINDOW_W / 2 + 100 * PIXELS_PER_YARD, WINDOW_H / 2 - 100 * PIXELS_PER_YARD)
            dungeon = (WINDOW_W / 2 - 100 * PIXELS_PER_YARD, WINDOW_H / 2 + 100 * PIXELS_PER_YARD)
            # Dropped a few pixels past the dungeon, away from the town: it snaps to the dungeon.
            gm.drag([(int(town[0] + (dungeon[0] - town[0] - 5) * step / 5),
                      int(town[1] - 10 + (dungeon[1] - town[1] + 5) * step / 5)) for step in range(6)])
            gm.move(WINDOW_W - 20, WINDOW_H - 20)
            first_row = MANAGER[1] + 196
            gm.wait_for_screen("gm-10-travelled", lambda s: buttons_on_line(s, first_row + 14, MANAGER[0] + 28,
                                                                          MANAGER[0] + 200) != [])
            # The event snapped to the dungeon: the pin's head now stands right above it.
            head = (int(dungeon[0]), int(dungeon[1]) - 12)
            gm.wait_for_screen("gm-10-at-dungeon", lambda s: s.count((head[0] - 5, head[1] - 5, 11, 11),
                                                                     lambda p: near(p, PIN_RED, 12)) > 80)

            # Stay awhile: a second row, an hour later.
            events = gm.wait_for_screen("gm-11-events", lambda s: True)
            stay = buttons_on_line(events, MANAGER[1] + 163 + 16, MANAGER[0] + 100, MANAGER[0] + 300)
            self.assertEqual(len(stay), 1)
            gm.click((stay[0][0] + stay[0][1]) // 2, MANAGER[1] + 163 + 16)
            second_row = first_row + 28
            gm.move(WINDOW_W - 20, WINDOW_H - 20)
            gm.wait_for_screen("gm-12-stayed", lambda s: buttons_on_line(s, second_row + 14, MANAGER[0] + 28,
                                                                       MANAGER[0] + 200) != [])

            # A time button's text, blue on gray, padded by 8 pixels each side.
            widths = {}

            def gm_times(shot):
                masks = []
                for i, row in enumerate((first_row, second_row)):
                    x0, x1 = buttons_on_line(shot, row + 14, MANAGER[0] + 28, MANAGER[0] + 200)[0]
                    widths[i] = x1 - x0 - 12
                    masks.append(text_mask(shot, (x0 + 2, row, x1 - x0 - 4, 28),
                                           lambda p: near(p, BUTTON_TEXT, 40) or near(p, BUTTON_TEXT_HOVER, 40)))
                return masks

            # The player's rows sit higher (no speed slider above them), the times as plain text.
            def player_times(shot):
                return [text_mask(shot, (PLACED[0] + 6, PLACED[1] + 163 + 28 * i + 2, widths[i], 26), dark)
                        for i in range(2)]

            before = gm_times(gm.screenshot("gm-13-before-retime"))
            # The player's log shows the same times.
            player_before = player_times(mia.wait_for_screen("player-13-log", lambda s: all(
                same_text(a, b) for a, b in zip(player_times(s), before)), timeout=15))

            # Retime the stay: its time opens the editor, and the time line dragged to the right
            # (ten minutes a pixel) makes it hours later.
            x0, x1 = buttons_on_line(gm.screenshot("gm-14-rows"), second_row + 14, MANAGER[0] + 28,
                                     MANAGER[0] + 200)[0]
            gm.click((x0 + x1) // 2, second_row + 14)
            line_y = EDITOR[1] + 64 + 6
            gm.wait_for_screen("gm-15-editor", lambda s: s.count((EDITOR[0] + 16, line_y - 3, 300, 6),
                                                                 lambda p: near(p, DARK_PARCHMENT, 6)) > 500)
            gm.drag([(EDITOR[0] + 100 + 5 * step, line_y) for step in range(7)])
            gm.move(WINDOW_W - 20, WINDOW_H - 20)
            after = gm.wait_for_screen("gm-17-retimed", lambda s: changed(gm_times(s)[1], before[1]))
            after = gm_times(after)
            self.assertTrue(same_text(after[0], before[0]))
            mia.wait_for_screen("player-18-retimed", lambda s: changed(player_times(s)[1], player_before[1]) and all(
                same_text(a, b) for a, b in zip(player_times(s), after)), timeout=15)

            # End: the session is over for everyone; the player's Session button goes.
            shot = gm.screenshot("gm-19-before-end")
            start, end = buttons_on_line(shot, MANAGER[1] + 16, MANAGER[0] + 200, MANAGER[0] + MANAGER[2] - 29)[0]
            gm.click((start + end) // 2, MANAGER[1] + 16)
            gm.move(WINDOW_W - 20, WINDOW_H - 20)
            # The game master's window goes, as the player's does: no log rows are left.
            gm.wait_for_screen("gm-20-ended", lambda s: buttons_on_line(s, first_row + 14, MANAGER[0] + 28,
                                                                      MANAGER[0] + 200) == [])
            mia.wait_for_screen("player-20-ended", lambda s: len(buttons_on_line(s, 26)) == 3)

            self.assertEqual(mia.close(), 0)
            self.assertEqual(gm.close(), 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv)
