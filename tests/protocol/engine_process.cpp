/*
 * Starts an engine as a child process, holds one pipe to its input and one from its output, and
 * turns the output into lines and move replies. Bytes read from the engine collect in buffer_,
 * filled both while waiting for a line and while sending, and lines are cut from its front in
 * order. Waits are measured against a deadline fixed on entry, so repeated polls share one time
 * allowance. The exit status is collected once and cached. Teardown closes the input first, waits,
 * and kills only an engine that stays.
 */
#include "protocol/engine_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

namespace quillmoor_test {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point DeadlineAfter(int ms) {
    return Clock::now() + std::chrono::milliseconds(ms);
}

// Clamped at 0 because poll takes a negative timeout as "wait forever". A deadline already past
// thus becomes a single check without waiting.
int MsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool ParseNumber(std::string_view text, int& value) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && text[i] == '-') negative = true, ++i;
    // Rejects an empty text or a lone "-", and caps the digits at six, so v stays within 999999
    // and cannot overflow. `value` is written only on success.
    if (i == text.size() || text.size() - i > 6) return false;
    int v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    value = negative ? -v : v;
    return true;
}

}  // namespace

std::vector<std::string> EngineCommand() {
    std::vector<std::string> argv;
    if (const char* env = std::getenv("QUILLMOOR_ENGINE"); env != nullptr && *env != '\0') {
        std::istringstream words(env);
        for (std::string word; words >> word;) argv.push_back(word);
    }
    // Also reached when the variable holds nothing but blanks, so the result has at least one
    // element for Spawn to use as the program.
    if (argv.empty()) argv.push_back(QUILLMOOR_ENGINE_PATH);
    return argv;
}

bool EngineWritesCrlf() {
    const char* env = std::getenv("QUILLMOOR_ENGINE_EOL");
    return env != nullptr && std::strcmp(env, "crlf") == 0;
}

std::optional<Cell> ParseMoveLine(std::string_view line) {
    const size_t comma = line.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    Cell c;
    // The split is at the first comma, and ParseNumber accepts only digits after an optional
    // minus. "7,-1" gives {7, -1}, while "7,8,9" fails on the second part "8,9" and "7, 8" fails
    // on the blank.
    if (!ParseNumber(line.substr(0, comma), c.x) || !ParseNumber(line.substr(comma + 1), c.y))
        return std::nullopt;
    return c;
}

std::string MoveReply::Describe() const {
    std::ostringstream out;
    if (move) out << "move " << move->x << "," << move->y;
    if (other) out << "unexpected line \"" << *other << "\"";
    if (timedOut) out << "no move line before the deadline or the end of output";
    out << " (" << messages.size() << " MESSAGE lines before it";
    // The last few say what the search saw: its threat reports, its last lines and counts.
    constexpr size_t kShown = 6;
    // With 10 messages, first is 4 and messages 4 to 9 are shown; with 6 or fewer it is 0 and all
    // are shown.
    const size_t first = messages.size() > kShown ? messages.size() - kShown : 0;
    if (first < messages.size()) out << "; the last:";
    for (size_t i = first; i < messages.size(); ++i) out << " \"" << messages[i] << "\"";
    out << ")";
    return out.str();
}

EngineProcess::EngineProcess() {
    Spawn(EngineCommand());
}

EngineProcess::EngineProcess(const std::vector<std::string>& argv) {
    Spawn(argv);
}

EngineProcess::~EngineProcess() {
    if (toChild_ >= 0) close(toChild_);
    // The engine ends on the closed input; give it the chance before killing it, as a manager
    // does (a killed Wine process can leave the next start waiting on the Wine server).
    if (pid_ > 0 && !Exited()) WaitExit(5000);
    // The second Exited call tells an engine that ended during the wait from one that ignored the
    // closed input. After SIGKILL the blocking waitpid reaps the child, so no zombie remains.
    if (pid_ > 0 && !Exited()) {
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // Closed last, so an engine still writing while it shuts down does not meet a broken pipe.
    if (fromChild_ >= 0) close(fromChild_);
}

void EngineProcess::Spawn(const std::vector<std::string>& argv) {
    // A write to an engine that has gone must come back as EPIPE, not kill the test run.
    signal(SIGPIPE, SIG_IGN);

    int input[2], output[2];
    // Close-on-exec keeps these descriptors out of other children. An engine started later would
    // otherwise inherit this write end, and closing our copy would no longer give the first engine
    // an end of input.
    if (pipe2(input, O_CLOEXEC) != 0) return;
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(input[0]), close(input[1]);
        return;
    }
    // Built before fork because allocating is not async-signal-safe in the child. The pointers
    // borrow the strings in argv, which outlive the exec call.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        // Child: only async-signal-safe calls until exec. dup2 clears close-on-exec on the
        // copies, so the engine keeps exactly stdin, stdout and our stderr.
        dup2(input[0], STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        signal(SIGPIPE, SIG_DFL);  // an ignored signal would survive exec
        execvp(args[0], args.data());
        static const char kFailed[] = "engine_process: cannot exec the engine\n";
        ssize_t ignored = write(STDERR_FILENO, kFailed, sizeof kFailed - 1);
        (void)ignored;
        _exit(127);
    }
    // The parent drops the child's ends. If it kept output[1], reading would never reach end of
    // output, even after the engine exited.
    close(input[0]);
    close(output[1]);
    if (pid < 0) {
        close(input[1]), close(output[0]);
        return;
    }
    // Set only when the pipes and the fork succeeded; on the earlier returns started() stays
    // false. A failed exec still counts as started and shows up later as exit code 127.
    pid_ = pid;
    toChild_ = input[1];
    fromChild_ = output[0];
}

bool EngineProcess::Send(std::string_view line) {
    std::string bytes(line);
    bytes += '\n';
    return SendRaw(bytes);
}

bool EngineProcess::SendRaw(std::string_view bytes) {
    if (toChild_ < 0) return false;
    // Output is drained while writing, so a large write cannot deadlock against an engine
    // that blocks on a full output pipe.
    const auto deadline = DeadlineAfter(kReplyTimeoutMs);
    size_t done = 0;
    while (done < bytes.size()) {
        pollfd fds[2] = {{toChild_, POLLOUT, 0}, {fromChild_, POLLIN, 0}};
        // After end of output the read end would report POLLHUP on each poll and wake the loop for
        // nothing, so it is left out.
        const nfds_t count = outputClosed_ ? 1 : 2;
        const int ready = poll(fds, count, MsUntil(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP))) {
            char chunk[4096];
            const ssize_t n = read(fromChild_, chunk, sizeof chunk);
            // Goes into the same buffer_ that Fill uses, so replies that arrive during a send are
            // still there for ReadLine, in order.
            if (n > 0) buffer_.append(chunk, static_cast<size_t>(n));
            if (n == 0) outputClosed_ = true;
        }
        if (fds[0].revents & (POLLERR | POLLHUP)) return false;
        if (fds[0].revents & POLLOUT) {
            const ssize_t n = write(toChild_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno != EINTR && errno != EAGAIN) return false;
            // A write may take only part of the bytes; the next round continues from done. A false
            // return can therefore leave a part already sent.
            if (n > 0) done += static_cast<size_t>(n);
        }
    }
    return true;
}

// Does at most one successful read, so true means that some bytes came, not that a whole line did.
// Callers loop until they have what they need.
bool EngineProcess::Fill(int timeoutMs) {
    if (outputClosed_ || fromChild_ < 0) return false;
    const auto deadline = DeadlineAfter(timeoutMs);
    for (;;) {
        pollfd fd = {fromChild_, POLLIN, 0};
        const int ready = poll(&fd, 1, MsUntil(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char chunk[4096];
        const ssize_t n = read(fromChild_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            outputClosed_ = true;
            return false;
        }
        buffer_.append(chunk, static_cast<size_t>(n));
        return true;
    }
}

std::optional<std::string> EngineProcess::TakeLine() {
    const size_t end = buffer_.find('\n');
    // An unfinished line stays in buffer_ until its newline arrives. For "ab\r\n", end is 3 and
    // length 2, giving "ab", and 4 bytes are erased. The end > 0 test covers an empty line, which
    // has no byte before its newline.
    if (end == std::string::npos) return std::nullopt;
    // A Windows build writes its lines in text mode, ending them in CRLF, as managers expect.
    const bool crlf = end > 0 && buffer_[end - 1] == '\r';
    ++(crlf ? crlfLines_ : lfLines_);
    const size_t length = crlf ? end - 1 : end;
    std::string line = buffer_.substr(0, length);
    buffer_.erase(0, end + 1);
    return line;
}

std::optional<std::string> EngineProcess::ReadLine(int timeoutMs) {
    const auto deadline = DeadlineAfter(timeoutMs);
    for (;;) {
        // Buffered lines are served before any wait, so a timeout of 0 still returns a line that
        // was read earlier.
        if (auto line = TakeLine()) return line;
        if (!Fill(MsUntil(deadline))) return TakeLine();
    }
}

bool EngineProcess::ExpectNoOutput(int ms, std::string* stray) {
    const auto deadline = DeadlineAfter(ms);
    // Output left unread from an earlier command counts too, and ends the loop at once. Read all
    // expected replies before calling this.
    while (buffer_.empty() && MsUntil(deadline) > 0 && Fill(MsUntil(deadline))) {
    }
    if (stray != nullptr) *stray = buffer_;
    return buffer_.empty();
}

long MsSince(std::chrono::steady_clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count());
}

MoveReply EngineProcess::ReadMove(int timeoutMs, bool details) {
    const auto deadline = DeadlineAfter(timeoutMs);
    MoveReply reply;
    for (;;) {
        // Each line gets only the time left of the whole allowance, so MESSAGE lines do not renew
        // it.
        std::optional<std::string> line = ReadLine(MsUntil(deadline));
        if (!line) {
            reply.timedOut = true;
            return reply;
        }
        if (line->rfind("MESSAGE", 0) == 0) {
            reply.messages.push_back(*line);
            continue;
        }
        if (details && line->rfind("INFO ", 0) == 0) {
            reply.details.push_back(*line);
            continue;
        }
        // Without `details`, an INFO line gets here too, fails to parse as a move and ends the
        // read as `other`.
        reply.move = ParseMoveLine(*line);
        if (!reply.move) reply.other = *line;
        return reply;
    }
}

void EngineProcess::CloseInput() {
    if (toChild_ >= 0) close(toChild_);
    // The reset makes later sends return false and keeps the destructor from closing a descriptor
    // number that may since belong to something else.
    toChild_ = -1;
}

bool EngineProcess::Exited() {
    // waitpid reports a child's end only once, so later calls must answer from the cached status.
    // A process that was never started counts as exited but has no status, and WaitExit then
    // returns nullopt.
    if (exitStatus_) return true;
    if (pid_ <= 0) return true;
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r != pid_) return false;
    // Exit code 3 gives 3; death by SIGKILL, signal 9, gives 137.
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

std::optional<int> EngineProcess::WaitExit(int timeoutMs) {
    const auto deadline = DeadlineAfter(timeoutMs);
    while (!Exited()) {
        if (MsUntil(deadline) == 0) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return exitStatus_;
}

namespace {

// A "Key:   123 kB" line of /proc/<pid>/status, or -1.
long StatusKb(pid_t pid, const char* key) {
    if (pid <= 0) return -1;
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (f == nullptr) return -1;
    char line[256];
    long kb = -1;
    const size_t length = std::strlen(key);
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::strncmp(line, key, length) == 0) kb = std::atol(line + length);
    std::fclose(f);
    return kb;
}

}  // namespace

long EngineProcess::PeakResidentKb() const {
    // Read this while the engine runs: an ended process has no memory lines in its status, and the
    // result is -1.
    return StatusKb(pid_, "VmHWM:");
}

long EngineProcess::PeakVirtualKb() const {
    return StatusKb(pid_, "VmPeak:");
}

long EngineProcess::VirtualKb() const {
    return StatusKb(pid_, "VmSize:");
}

}  // namespace quillmoor_test
