// The analysis commands of the GUIs (Yixin-Board and the boards that speak its extension): what
// the engine can do, a position set without a move request, Black's fouls, the table emptied.
#pragma once

#include <istream>
#include <string_view>

// YXSHOWINFO: the most threads and the largest table the engine takes; from then on a GUI is on
// the line (INFO rule 2 means renju).
void HandleShowInfo();
// YXBOARD: reads stone lines "x,y,c" up to the line starting with D or d (c = 1 the side to
// move's stones, 2 the other side's) and sets the position; no reply unless the counts fit no
// game or a line is not a stone of the board (an ERROR line; the record stays). A command line
// before DONE ends the list unread (an ERROR line; the record stays): it goes to `unread`, to be
// run next. Returns false when the input ended before DONE.
bool HandleYxBoard(std::istream& in, std::string& unread);
// YXSHOWFORBID: "FORBID " and Black's fouls as %02d%02d (x, then y), then "."; none unless the
// rule is renju and Black is to move.
void HandleShowForbid();
// YXHASHCLEAR: empties the transposition table.
void HandleHashClear();
// YXBLOCK and YXBLOCKUNDO: read cell lines "x,y" up to the line starting with D or d and add them
// to, or take them from, the root moves no search may play; cells off the board are skipped. A
// command line before DONE changes nothing (an ERROR line) and goes to `unread`, as for YXBOARD.
// Returns false when the input ended before DONE.
bool HandleBlock(std::istream& in, bool add, std::string& unread);
// YXBLOCKRESET, and every new game: no move is blocked.
void ClearBlockedMoves();
// YXBALANCEONE s and YXBALANCETWO s: a think thread answers the move (or the two moves, this
// side's then the other's) after which the side to move's searched score is nearest s; the game
// record stays the position. A line without s, or a board without room, answers an ERROR line.
void HandleBalance(std::string_view line, bool two);
// YXNBEST n: a think thread searches the position for its n best moves (1 to 400; each further
// line without the moves before it), reporting every line under show_detail 2 or 3, and answers
// the best move; the game record stays the position. A count out of range answers an ERROR line.
void HandleNBest(std::string_view line);
// Whether board cell (x, y) is blocked.
bool IsBlockedMove(int32_t x, int32_t y);
