// Runs the engine executable as a child process and talks to it through pipes, the way a game
// manager does: command lines go to its standard input, replies come from its standard output,
// and its standard error passes through to ours.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmoor_test {

// Read deadlines are generous on purpose: the tests also run against sanitizer builds on a
// busy two-core machine, where a reply that normally takes a millisecond can take seconds.
constexpr int kReplyTimeoutMs = 20000;
// How long a test listens before it concludes that a command produced no reply.
constexpr int kSilenceMs = 300;

// The command that starts the engine: $QUILLMOOR_ENGINE split on spaces when it is set
// (so "wine /path/to/engine.exe" works), otherwise the executable built with the tests.
std::vector<std::string> EngineCommand();

// True when the engine under test is a Windows build ($QUILLMOOR_ENGINE_EOL=crlf), whose reply
// lines end in CRLF; otherwise they end in a bare LF.
bool EngineWritesCrlf();

struct Cell {
    int x = 0;
    int y = 0;
    bool operator==(const Cell&) const = default;
};

// Parses a move line "x,y" (decimal, optional minus sign, nothing else on the line).
std::optional<Cell> ParseMoveLine(std::string_view line);

// Milliseconds from `start` until now, for timing the engine's replies.
long MsSince(std::chrono::steady_clock::time_point start);

// What came back for a move request.
struct MoveReply {
    std::optional<Cell> move;           // the move line, if one arrived
    std::vector<std::string> messages;  // MESSAGE lines read before it
    std::vector<std::string> details;   // INFO lines (detail blocks) before it, when asked for
    std::optional<std::string> other;   // a line that is neither, which ended the read
    bool timedOut = false;              // nothing conclusive before the deadline (or end of output)

    // A one-line account for assertion messages, with the last MESSAGE lines.
    std::string Describe() const;
};

class EngineProcess {
  public:
    // Starts EngineCommand().
    EngineProcess();
    explicit EngineProcess(const std::vector<std::string>& argv);
    ~EngineProcess();
    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    bool started() const { return pid_ > 0; }

    // Writes `line` followed by "\n". False once the engine's input is closed or broken.
    bool Send(std::string_view line);
    // Writes the bytes exactly as given (for "\r\n" endings or several lines in one write).
    bool SendRaw(std::string_view bytes);

    // The next output line without its "\n"; nullopt at the deadline or at end of output.
    std::optional<std::string> ReadLine(int timeoutMs = kReplyTimeoutMs);
    // Listens for `ms`; true when no output line (not even a partial one) arrived. Whatever
    // did arrive stays queued for ReadLine and is kept in `stray`.
    bool ExpectNoOutput(int ms = kSilenceMs, std::string* stray = nullptr);
    // Reads lines until a move line, collecting MESSAGE lines and stopping at any other line.
    // With `details`, lines that start with "INFO " are collected too (show_detail 2 or 3).
    MoveReply ReadMove(int timeoutMs = kReplyTimeoutMs, bool details = false);

    // Closes the engine's standard input, as a manager that goes away does.
    void CloseInput();
    // Waits for the process to end. The exit code when it exited, 128 + the signal number when
    // a signal killed it, nullopt if it is still running at the deadline.
    std::optional<int> WaitExit(int timeoutMs = kReplyTimeoutMs);
    // True once the process has ended (reaping it if needed).
    bool Exited();

    // The engine's peak resident memory so far in KiB (VmHWM), or -1 where it cannot be read.
    long PeakResidentKb() const;
    // Its peak virtual size so far in KiB (VmPeak), what some managers count, or -1; and its
    // virtual size now (VmSize).
    long PeakVirtualKb() const;
    long VirtualKb() const;

    // True once the engine closed its standard output.
    bool OutputClosed() const { return outputClosed_; }

    // How the lines read so far ended: in CRLF, or in a bare LF.
    int CrlfLines() const { return crlfLines_; }
    int LfLines() const { return lfLines_; }

  private:
    void Spawn(const std::vector<std::string>& argv);
    // Reads what is available within `timeoutMs` into buffer_; false on timeout or end of output.
    bool Fill(int timeoutMs);
    std::optional<std::string> TakeLine();

    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    bool outputClosed_ = false;
    std::optional<int> exitStatus_;
    std::string buffer_;
    int crlfLines_ = 0;
    int lfLines_ = 0;
};

}  // namespace quillmoor_test
