#!/usr/bin/env python3
"""Tests of tools/rules.py, the referee of the match runner and the board: Black's renju fouls
judged exactly, and fives, overlines and full boards under each rule."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))

import rules  # noqa: E402
from rules import BLACK, WHITE, Board  # noqa: E402


def diagram(rows, rule=rules.RULE_RENJU):
    """A board from rows of text: X Black, O White, '*' the empty cell under test (returned)."""
    board = Board(len(rows), rule)
    target = None
    for y, row in enumerate(rows):
        for x, ch in enumerate(row.replace(" ", "")):
            if ch in "XO":
                board.place(x, y, BLACK if ch == "X" else WHITE)
            elif ch == "*":
                target = (x, y)
    return board, target


# Black's move at '*' on a 9x9 renju board, and the foul it is.
FOUL_CASES = {
    "open threes crossing": (rules.DOUBLE_THREE, [
        ".........",
        ".........",
        "....X....",
        "....X....",
        "..XX*....",
        ".........",
        ".........",
        ".........",
        ".........",
    ]),
    # The row's split three X.X* can only become a straight four at its gap, and a stone there
    # would also make the four in column 3: a double four, so that three is not real.
    "three whose key point is a double four": (rules.NO_FOUL, [
        ".........",
        "...X.....",
        "...X.X...",
        "...X.X...",
        "..X.X*...",
        ".........",
        ".........",
        ".........",
        ".........",
    ]),
    # Same shape with one stone less in column 3: the gap is a plain four there, the row's three
    # is real, and the move is a double three.
    "control: key point legal": (rules.DOUBLE_THREE, [
        ".........",
        ".........",
        "...X.X...",
        "...X.X...",
        "..X.X*...",
        ".........",
        ".........",
        ".........",
        ".........",
    ]),
    # The row's only key point completes the five in column 3: that shape is a four, not a three.
    "three whose key point makes five": (rules.NO_FOUL, [
        "...X.....",
        "...X.....",
        "...X.X...",
        "...X.X...",
        "..X.X*...",
        ".........",
        ".........",
        ".........",
        ".........",
    ]),
    "fours crossing": (rules.DOUBLE_FOUR, [
        ".........",
        "....X....",
        "....X....",
        "....X....",
        ".XXX*....",
        ".........",
        ".........",
        ".........",
        ".........",
    ]),
    "X.XXX.X in one line": (rules.DOUBLE_FOUR, [
        ".........",
        ".........",
        ".........",
        ".........",
        ".X.X*X.X.",
        ".........",
        ".........",
        ".........",
        ".........",
    ]),
    "XX.XX.XX in one line": (rules.DOUBLE_FOUR, [
        ".........",
        ".........",
        ".........",
        ".........",
        "XX.X*.XX.",
        ".........",
        ".........",
        ".........",
        ".........",
    ]),
    # The end stone of X.XXX.X belongs to one four only.
    "end of X.XXX.X": (rules.NO_FOUL, [
        ".........",
        ".........",
        ".........",
        ".........",
        ".*.XXX.X.",
        ".........",
        ".........",
        ".........",
        ".........",
    ]),
    "overline": (rules.OVERLINE, [
        ".........",
        ".........",
        ".........",
        ".........",
        ".XXX*XX..",
        ".........",
        ".........",
        ".........",
        ".........",
    ]),
    "overline and two fours": (rules.DOUBLE_FOUR, [
        ".........",
        "....X..X.",
        "....X.X..",
        "....XX...",
        ".XXX*XX..",
        ".........",
        ".........",
        ".........",
        ".........",
    ]),
    # Exactly five in the row outweighs the fours in the column and on the diagonal.
    "exact five with two fours": (rules.NO_FOUL, [
        ".........",
        "....X..X.",
        "....X.X..",
        "....XX...",
        "XXXX*....",
        ".........",
        ".........",
        ".........",
        ".........",
    ]),
    "open three and a four": (rules.NO_FOUL, [
        ".........",
        ".........",
        "....X....",
        "....X....",
        ".XXX*....",
        ".........",
        ".........",
        ".........",
        ".........",
    ]),
    # A three against the edge cannot become a straight four.
    "three at the edge": (rules.NO_FOUL, [
        "....*XX..",
        "....X....",
        "....X....",
        ".........",
        ".........",
        ".........",
        ".........",
        ".........",
        ".........",
    ]),
    "three capped by White": (rules.NO_FOUL, [
        ".........",
        "....O....",
        "....X....",
        "....X....",
        "..XX*....",
        ".........",
        ".........",
        ".........",
        ".........",
    ]),
}


class RenjuFoulTest(unittest.TestCase):
    def test_fouls(self):
        for name, (expected, rows) in FOUL_CASES.items():
            with self.subTest(name):
                board, (x, y) = diagram(rows)
                before = [row[:] for row in board.cells]
                self.assertEqual(board.renju_foul(x, y), expected)
                self.assertEqual(board.cells, before, "the test left stones behind")

    def test_existing_black_stone_is_tested_in_place(self):
        board, (x, y) = diagram(FOUL_CASES["open threes crossing"][1])
        board.place(x, y, BLACK)
        self.assertEqual(board.renju_foul(x, y), rules.DOUBLE_THREE)

    def test_no_foul_outside_renju_or_for_white(self):
        for rule in (rules.RULE_FREE, rules.RULE_EXACT):
            board, (x, y) = diagram(FOUL_CASES["fours crossing"][1], rule)
            self.assertEqual(board.renju_foul(x, y), rules.NO_FOUL)
        board, (x, y) = diagram(FOUL_CASES["fours crossing"][1])
        board.place(x, y, WHITE)
        self.assertEqual(board.renju_foul(x, y), rules.NO_FOUL)


class RefereeTest(unittest.TestCase):
    # A row of `length` stones of `colour` finished by the last one, judged under `rule`.
    FIVE_CASES = [
        # rule, colour, length, winner (EMPTY: the game goes on), reason
        (rules.RULE_FREE, BLACK, 5, BLACK, "five"),
        (rules.RULE_FREE, WHITE, 6, WHITE, "five"),
        (rules.RULE_FREE, BLACK, 4, None, None),
        (rules.RULE_EXACT, BLACK, 5, BLACK, "five"),
        (rules.RULE_EXACT, WHITE, 5, WHITE, "five"),
        (rules.RULE_EXACT, BLACK, 6, None, None),
        (rules.RULE_EXACT, WHITE, 6, None, None),
        (rules.RULE_RENJU, BLACK, 5, BLACK, "five"),
        (rules.RULE_RENJU, BLACK, 6, WHITE, "foul"),
        (rules.RULE_RENJU, WHITE, 6, WHITE, "five"),
        (rules.RULE_RENJU, WHITE, 5, WHITE, "five"),
    ]

    def test_five_and_overline_by_rule(self):
        for rule, colour, length, winner, reason in self.FIVE_CASES:
            with self.subTest(rule=rule, colour=colour, length=length):
                board = Board(15, rule)
                # The stones go in with a gap that the judged move fills, in the middle of the
                # row, and along a diagonal to exercise more than one direction.
                cells = [(3 + i, 2 + i) for i in range(length)]
                last = cells.pop(length // 2)
                for x, y in cells:
                    board.place(x, y, colour)
                outcome = board.play(*last, colour)
                if winner is None:
                    self.assertIsNone(outcome)
                else:
                    self.assertEqual(outcome[:2], (winner, reason))

    def test_foul_loses_and_exact_five_wins_over_it(self):
        board, (x, y) = diagram(FOUL_CASES["open threes crossing"][1])
        self.assertEqual(board.play(x, y, BLACK),
                         (WHITE, "foul", "Black's double three foul"))
        board, (x, y) = diagram(FOUL_CASES["exact five with two fours"][1])
        self.assertEqual(board.play(x, y, BLACK)[:2], (BLACK, "five"))
        # White is never judged for fouls.
        board, (x, y) = diagram(FOUL_CASES["open threes crossing"][1])
        self.assertIsNone(board.play(x, y, WHITE))

    def test_full_board_is_a_draw(self):
        rows = ["XXOOX", "OOXXO", "XXOOX", "OOXXO", "XXOO*"]  # no five anywhere
        board, (x, y) = diagram(rows, rules.RULE_FREE)
        self.assertEqual(board.play(x, y, BLACK), (None, "draw", "board full"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
