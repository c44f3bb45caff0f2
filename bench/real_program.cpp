// The program a user runs, measured from outside it on an X display: build/host/Loomdesk with its
// own main, its keychain and its window, against the local fake service, driven with the X
// server's test input as a user drives it. Every figure is read from the X server (a frame is on
// the display when the server has drawn it into the window) or from the kernel (the resident
// memory of the program's process):
//   - the time from the process start to its first frame on the display, signed out (a fresh
//     start: the sign-in page) and signed in (the credential in the keychain, as at any later
//     start), over several starts each, with the processor time its UI thread had used by then;
//   - the resident memory of a fresh signed-out start, once it has settled;
//   - signed in: with the home shown; with a 500-message conversation open (and the same a while
//     later, once what the open started has gone idle); while that conversation is scrolled back
//     to its top with the wheel (the peak) and 30 s after; after opening it and nine others one
//     after the other; after signing out, against the fresh signed-out start.
// Each figure is printed on a line that starts with "real program".
//
// Run it from the build folder, inside a private keychain and on an X display of its own:
//   bash ../scripts/with-keyring xvfb-run -a bench/real_program --conversation=../../shared/bench-data/conversation.json
// (or with DISPLAY set to a display of your own). Options: --starts=N starts of each kind for the
// first frame (5), --scroll-wait=S seconds after the scroll (30). The sidebar's rows, the settings
// button and "Sign out" are clicked where a 1100 x 760 window shows them; the bench checks that
// each click did what it should (the program asked the service for that conversation, the
// sign-in page came) and says so when it did not.
#include "nembrix_ai/app/app_services.h"
#include "nembrix_auth/state/nembrix_secure_store.h"
#include "nembrix_kit/session/nembrix_credential.h"
#include "nembrix_kit/session/nembrix_session.h"
#include "resident_where.h"
#include "test_paths.h" // where the program and the fake service program are

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QString>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

double nowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double residentMb(pid_t pid) {
    if (pid <= 0) return -1;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

// The processor time a thread of the process has had, in milliseconds (its main thread: the UI's).
double threadCpuMs(pid_t pid, pid_t thread) {
    QFile stat(QStringLiteral("/proc/%1/task/%2/schedstat").arg(pid).arg(thread));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    return stat.readAll().split(' ').value(0).toDouble() / 1e6;
}

// Where a process's resident memory is: its heap, other anonymous memory (thread stacks, the
// window's backing store, the engines' own), and files (libraries, fonts), the largest named.
void printWhere(pid_t pid, const char *when) {
    const std::optional<ResidentWhere> where = residentWhere(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!where) return;
    std::printf("  where, %s: heap %.1f MB, other anonymous %.1f MB, %d files %.1f MB; largest:", when,
                where->heapKb / 1024, where->anonKb / 1024, where->fileCount, where->filesKb / 1024);
    for (size_t i = 0; i < where->largestFiles.size() && i < 10; ++i)
        std::printf(" %s %.1f", where->largestFiles[i].second.constData(), where->largestFiles[i].first / 1024);
    std::printf("\n");
}

// A child process whose standard output is read line by line; it ends with this one.
class Child {
public:
    bool start(const std::vector<std::string> &args, const std::vector<std::string> &env = {}, bool readOutput = true) {
        int fds[2] = {-1, -1};
        if (readOutput && pipe(fds) != 0) return false;
        const pid_t parent = getpid();
        startedAt_ = nowMs();
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(1);
            if (readOutput) {
                dup2(fds[1], STDOUT_FILENO);
                close(fds[0]);
                close(fds[1]);
            }
            for (const std::string &e : env) putenv(const_cast<char *>(e.c_str()));
            std::vector<char *> argv;
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (readOutput) {
            close(fds[1]);
            out_ = fds[0];
        }
        return true;
    }
    ~Child() { stop(); }
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (out_ >= 0) close(out_);
        out_ = -1;
    }
    bool alive() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == 0) return true;
        if (WIFSIGNALED(status)) std::fprintf(stderr, "real_program: the program ended by signal %d\n", WTERMSIG(status));
        else std::fprintf(stderr, "real_program: the program ended with status %d\n", WEXITSTATUS(status));
        pid_ = -1;
        return false;
    }
    // Lines it has printed since the last call, without waiting.
    QList<QByteArray> lines() {
        for (;;) {
            pollfd p{out_, POLLIN, 0};
            if (out_ < 0 || poll(&p, 1, 0) <= 0) break;
            char chunk[4096];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) break;
            buffer_.append(chunk, n);
        }
        QList<QByteArray> out;
        for (qsizetype end; (end = buffer_.indexOf('\n')) >= 0;) {
            out.append(buffer_.left(end));
            buffer_.remove(0, end + 1);
        }
        return out;
    }
    pid_t pid() const { return pid_; }
    double startedAt() const { return startedAt_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    double startedAt_ = 0;
    QByteArray buffer_;
};

// The X server: what is drawn into the program's window, and input as a user gives it.
class XDisplay {
public:
    bool open() {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return false;
        int damageEvent = 0, damageError = 0, a = 0, b = 0, c = 0, d = 0;
        if (!XDamageQueryExtension(display_, &damageEvent, &damageError) || !XTestQueryExtension(display_, &a, &b, &c, &d))
            return false;
        damageEvent_ = damageEvent;
        root_ = DefaultRootWindow(display_);
        // Drawing into any window on the screen is drawing on the root's area (no compositor).
        damage_ = XDamageCreate(display_, root_, XDamageReportRawRectangles);
        pidAtom_ = XInternAtom(display_, "_NET_WM_PID", False);
        // The server's clock against this one: a property change comes back with its time.
        clock_ = XCreateWindow(display_, root_, 0, 0, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent, 0, nullptr);
        XSelectInput(display_, clock_, PropertyChangeMask);
        const double before = nowMs();
        XChangeProperty(display_, clock_, XA_WM_NAME, XA_STRING, 8, PropModeReplace, reinterpret_cast<const unsigned char *>("c"), 1);
        XFlush(display_);
        for (;;) {
            XEvent e;
            XNextEvent(display_, &e);
            if (e.type == PropertyNotify) {
                serverOffset_ = (before + nowMs()) / 2 - double(e.xproperty.time);
                break;
            }
        }
        return true;
    }
    ~XDisplay() {
        if (display_) XCloseDisplay(display_);
    }

    // Watches the program of `pid` from its start: its window is not known yet.
    void watch(pid_t pid) {
        pid_ = pid;
        window_ = 0;
        firstFrame_ = -1;
        lastChange_ = nowMs();
        drain();
    }
    // Handles what the server has sent; true when the program's window changed meanwhile.
    bool drain(int waitMs = 0) {
        pollfd p{ConnectionNumber(display_), POLLIN, 0};
        if (!XPending(display_) && waitMs > 0) poll(&p, 1, waitMs);
        bool changed = false;
        while (XPending(display_)) {
            XEvent e;
            XNextEvent(display_, &e);
            if (e.type != damageEvent_ + XDamageNotify) continue;
            const auto &n = reinterpret_cast<const XDamageNotifyEvent &>(e);
            if (!window_ && !findWindow()) continue;
            const XRectangle &r = n.area;
            const bool inside = r.x < area_.x + area_.width && r.x + r.width > area_.x && r.y < area_.y + area_.height &&
                                r.y + r.height > area_.y;
            if (!inside) continue;
            // A caret blinking is not a change of what the page shows.
            if (int(r.width) * int(r.height) < 2000) continue;
            if (firstFrame_ < 0 && hasContent()) firstFrame_ = double(n.timestamp) + serverOffset_;
            lastChange_ = nowMs();
            if (r.x >= area_.x + chatLeft) lastChatChange_ = lastChange_;
            changed = true;
        }
        return changed;
    }
    // When the first frame with something on it was drawn (this process's clock); -1 until then.
    double firstFrame() const { return firstFrame_; }
    double lastChange() const { return lastChange_; }
    double lastChatChange() const { return lastChatChange_; }
    bool hasWindow() const { return window_ != 0; }

    // Runs `each` (if any) and handles the server's events until `done` holds or `timeoutMs` passes.
    bool until(const std::function<bool()> &done, int timeoutMs, const std::function<void()> &each = {}) {
        const double end = nowMs() + timeoutMs;
        while (!done()) {
            if (nowMs() > end) return false;
            drain(5);
            if (each) each();
        }
        return true;
    }
    // Until the window has not changed for `quietMs`.
    bool settle(int quietMs, int timeoutMs, const std::function<void()> &each = {}) {
        return until([&] { return nowMs() - lastChange_ >= quietMs; }, timeoutMs, each);
    }

    // Input, at a point of the window.
    void click(int x, int y) {
        XTestFakeMotionEvent(display_, -1, area_.x + x, area_.y + y, CurrentTime);
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XFlush(display_);
    }
    void moveTo(int x, int y) {
        XTestFakeMotionEvent(display_, -1, area_.x + x, area_.y + y, CurrentTime);
        XFlush(display_);
    }
    void wheelUp() {
        XTestFakeButtonEvent(display_, 4, True, CurrentTime);
        XTestFakeButtonEvent(display_, 4, False, CurrentTime);
        XFlush(display_);
    }

    // Where the chat column starts in the window, right of the sidebar.
    static constexpr int chatLeft = 280;

private:
    // The program's main window: the largest viewable top-level one of its process.
    bool findWindow() {
        Window rootReturn = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, root_, &rootReturn, &parent, &children, &count)) return false;
        for (unsigned i = 0; i < count; ++i) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char *data = nullptr;
            if (XGetWindowProperty(display_, children[i], pidAtom_, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                   &after, &data) != Success || !data)
                continue;
            const long pid = items ? *reinterpret_cast<long *>(data) : 0;
            XFree(data);
            XWindowAttributes a;
            if (pid != pid_ || !XGetWindowAttributes(display_, children[i], &a) || a.map_state != IsViewable ||
                a.width < 300 || a.height < 300)
                continue;
            window_ = children[i];
            area_ = {short(a.x), short(a.y), ushort(a.width), ushort(a.height)};
        }
        if (children) XFree(children);
        return window_ != 0;
    }
    // Whether the window shows more than one colour (a frame of the program, not a cleared ground).
    bool hasContent() {
        XImage *image = XGetImage(display_, window_, 0, 0, area_.width, area_.height, AllPlanes, ZPixmap);
        if (!image) return false;
        const unsigned long first = XGetPixel(image, 0, 0);
        bool more = false;
        for (int y = 0; y < image->height && !more; y += 3)
            for (int x = 0; x < image->width && !more; x += 3) more = XGetPixel(image, x, y) != first;
        XDestroyImage(image);
        return more;
    }

    Display *display_ = nullptr;
    Window root_ = 0, clock_ = 0, window_ = 0;
    Damage damage_ = 0;
    int damageEvent_ = 0;
    Atom pidAtom_ = 0;
    double serverOffset_ = 0;
    pid_t pid_ = -1;
    XRectangle area_{};
    double firstFrame_ = -1, lastChange_ = 0, lastChatChange_ = 0;
};

// Runs `task` to its end on an event loop of this process.
void runTask(QCoro::Task<> task) {
    bool done = false;
    [](QCoro::Task<> t, bool *d) -> QCoro::Task<> {
        try {
            co_await t;
        } catch (const std::exception &e) {
            std::fprintf(stderr, "real_program: the keychain: %s\n", e.what());
        }
        *d = true;
    }(std::move(task), &done);
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

struct Service {
    Child process;
    QString origin, user, access, refresh;
    QList<QByteArray> requests;
    // Takes the requests it has logged since the last call.
    void read() {
        for (const QByteArray &line : process.lines())
            if (line.startsWith("request ")) requests.append(line.mid(8));
    }
    bool asked(const QByteArray &what) const {
        return std::any_of(requests.cbegin(), requests.cend(), [&](const QByteArray &r) { return r.contains(what); });
    }
};

// Where a 1100 x 760 window of the program shows what the bench clicks (window coordinates).
constexpr int rowX = 90, firstRowY = 279;
constexpr double rowStep = 38;
constexpr int settingsX = 115, settingsY = 732;
constexpr int signOutX = 414, signOutY = 517;
constexpr int chatX = 700, chatY = 300;

struct Start {
    double frameMs = -1;   // from the process start to its first frame on the display
    double frameCpuMs = -1; // the UI thread's processor time by then
};

} // namespace

int main(int argc, char **argv) {
    QString conversationPath;
    int starts = 5, scrollWait = 30;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith(QLatin1String("--conversation="))) conversationPath = arg.section(QLatin1Char('='), 1);
        else if (arg.startsWith(QLatin1String("--starts="))) starts = std::max(1, arg.section(QLatin1Char('='), 1).toInt());
        else if (arg.startsWith(QLatin1String("--scroll-wait="))) scrollWait = std::max(0, arg.section(QLatin1Char('='), 1).toInt());
        else {
            std::fprintf(stderr, "usage: real_program [--conversation=PATH] [--starts=N] [--scroll-wait=SECONDS]\n");
            return 2;
        }
    }
    if (!conversationPath.isEmpty() && !QFile(conversationPath).open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "real_program: cannot read %s (a relative path is taken from the working folder)\n",
                     qPrintable(conversationPath));
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("LOOM_KEYRING_PASSWORD"))
        std::fprintf(stderr, "real_program: not inside scripts/with-keyring: the program will use this session's keychain\n");
    // This process only writes the keychain (no platform of its own); the program has the display.
    QCoreApplication app(argc, argv);
    XDisplay screen;
    if (!screen.open()) {
        std::fprintf(stderr, "real_program: needs an X display with the DAMAGE and XTEST extensions (run it under xvfb-run -a)\n");
        return 1;
    }

    constexpr int conversationCount = 10;
    Service service;
    {
        std::vector<std::string> args{LOOM_TEST_PROGRAMS_DIR "/fake_service", "--sign-in", "demo@example.com",
                                      "--long-conversations", std::to_string(conversationCount), "--log-requests"};
        if (!conversationPath.isEmpty()) {
            args.push_back("--conversation");
            args.push_back(conversationPath.toStdString());
        }
        if (!service.process.start(args)) return 1;
        const double until = nowMs() + 20000;
        while ((service.origin.isEmpty() || service.user.isEmpty()) && nowMs() < until) {
            for (const QByteArray &line : service.process.lines()) {
                const QList<QByteArray> words = line.split(' ');
                if (line.startsWith("fake Nembrix service at ")) service.origin = QString::fromUtf8(words.value(4));
                if (line.startsWith("signed in: ") && words.size() >= 8) {
                    service.user = QString::fromUtf8(words[3]);
                    service.access = QString::fromUtf8(words[5]);
                    service.refresh = QString::fromUtf8(words[7]);
                }
            }
            usleep(10000);
        }
        if (service.origin.isEmpty() || service.user.isEmpty()) {
            std::fprintf(stderr, "real_program: the local service gave no address or credential\n");
            return 1;
        }
    }

    NembrixSecureStore keychain;
    const auto signIn = [&] {
        const auto credential = NembrixCredential::make(service.access, service.user, service.refresh);
        runTask(keychain.write(NembrixSession::storageKey(), QString::fromStdString(credential->toJson().dump())));
        runTask(keychain.write(AppServices::welcomeSeenKey(service.user), QStringLiteral("1")));
    };
    const auto signOut = [&] { runTask(keychain.remove(NembrixSession::storageKey())); };

    const std::string program = LOOM_BINARY_DIR "/host/Loomdesk";
    const std::string site = "LOOMDESK_SERVICE_SITE=" + service.origin.toStdString();
    Child loomdesk;
    const auto launch = [&]() -> std::optional<Start> {
        service.read();
        service.requests.clear();
        if (!loomdesk.start({program}, {site}, false)) return std::nullopt;
        screen.watch(loomdesk.pid());
        if (!screen.until([&] { return screen.firstFrame() >= 0 || !loomdesk.alive(); }, 20000)) return std::nullopt;
        if (screen.firstFrame() < 0) return std::nullopt;
        Start s;
        s.frameMs = screen.firstFrame() - loomdesk.startedAt();
        s.frameCpuMs = threadCpuMs(loomdesk.pid(), loomdesk.pid());
        return s;
    };
    // Settled: the window unchanged for a second and a half, then two seconds more for what
    // finishes while idle.
    const auto settle = [&] {
        screen.settle(1500, 30000, [&] { service.read(); });
        screen.until([] { return false; }, 2000, [&] { service.read(); });
    };
    const auto printStarts = [](const char *what, const std::vector<Start> &list) {
        std::vector<double> wall, cpu;
        for (const Start &s : list) {
            wall.push_back(s.frameMs);
            cpu.push_back(s.frameCpuMs);
        }
        std::printf("real program, first frame on the display, %s: median %.0f ms, longest %.0f ms (aim < 250); "
                    "UI thread's processor time by then: median %.0f ms\n",
                    what, median(wall), *std::max_element(wall.begin(), wall.end()), median(cpu));
        std::printf("  each start (ms):");
        for (const Start &s : list) std::printf(" %.0f (%.0f)", s.frameMs, s.frameCpuMs);
        std::printf("\n");
        std::fflush(stdout);
    };

    // Fresh starts, signed out: the first frame, and what a settled sign-in page holds.
    signOut();
    std::vector<Start> signedOutStarts;
    std::vector<double> signedOutMb;
    for (int i = 0; i < starts; ++i) {
        const std::optional<Start> s = launch();
        if (!s) {
            std::fprintf(stderr, "real_program: the program showed no frame\n");
            return 1;
        }
        signedOutStarts.push_back(*s);
        settle();
        signedOutMb.push_back(residentMb(loomdesk.pid()));
        if (i + 1 == starts) printWhere(loomdesk.pid(), "the last signed-out start");
        loomdesk.stop();
    }
    printStarts("signed out", signedOutStarts);
    const double freshSignedOut = median(signedOutMb);
    std::printf("real program, fresh signed-out start, settled: %.1f MB (median of", freshSignedOut);
    for (double mb : signedOutMb) std::printf(" %.1f", mb);
    std::printf(")\n");

    // Starts signed in, the credential in the keychain.
    signIn();
    std::vector<Start> signedInStarts;
    for (int i = 0; i < starts; ++i) {
        const std::optional<Start> s = launch();
        if (!s) {
            std::fprintf(stderr, "real_program: the program showed no frame\n");
            return 1;
        }
        signedInStarts.push_back(*s);
        if (i + 1 < starts) loomdesk.stop();
    }
    printStarts("signed in", signedInStarts);

    // The last start goes on: the home, then the conversations as a user opens them.
    settle();
    if (!service.asked("GET /api/assistant/conversations")) {
        std::fprintf(stderr, "real_program: the program did not list the conversations\n");
        return 1;
    }
    const double home = residentMb(loomdesk.pid());
    std::printf("real program, signed in, home shown (%d conversations listed, none open): %.1f MB\n",
                conversationCount, home);
    printWhere(loomdesk.pid(), "home");
    std::fflush(stdout);

    // The sidebar lists the newest first: row k is "Long conversation <10 - k>", id 110 - k.
    const auto open = [&](int row) {
        const QByteArray id = QByteArray::number(101 + conversationCount - 1 - row);
        service.requests.clear();
        screen.click(rowX, int(firstRowY + row * rowStep));
        const bool asked = screen.until(
            [&] {
                service.read();
                return service.asked("GET /api/assistant/conversations/" + id);
            },
            10000);
        if (!asked) {
            std::fprintf(stderr, "real_program: a click on the sidebar's row %d did not open conversation %s "
                                 "(the rows are not where the bench clicks: see its positions)\n",
                         row, id.constData());
            return false;
        }
        settle();
        return true;
    };

    if (!open(0) || !loomdesk.alive()) return 1;
    const double opened = residentMb(loomdesk.pid());
    std::printf("real program, 500-message conversation open: %.1f MB (aim < 50)\n", opened);
    printWhere(loomdesk.pid(), "conversation open");
    std::fflush(stdout);

    // Back to its top with the wheel, a step per frame, until the chat stops moving; the peak
    // while scrolling, and what is left once it has been still for a while.
    double peak = opened;
    QElapsedTimer scrolling;
    scrolling.start();
    int steps = 0;
    screen.moveTo(chatX, chatY);
    screen.until([] { return false; }, 300);
    double lastStep = 0;
    const double scrollStart = nowMs();
    while (nowMs() - std::max(screen.lastChatChange(), scrollStart) < 1500) {
        if (nowMs() - lastStep >= 16) {
            screen.wheelUp();
            lastStep = nowMs();
            ++steps;
            if (steps % 6 == 0) peak = std::max(peak, residentMb(loomdesk.pid()));
        }
        screen.drain(2);
        if (!loomdesk.alive()) return 1;
        if (scrolling.elapsed() > 180000) {
            std::fprintf(stderr, "real_program: the chat did not reach its top in three minutes\n");
            break;
        }
    }
    const double atTop = residentMb(loomdesk.pid());
    peak = std::max(peak, atTop);
    std::printf("  at its top after %d wheel steps: %.1f MB; waiting %d s\n", steps, atTop, scrollWait);
    std::fflush(stdout);
    screen.until([] { return false; }, scrollWait * 1000, [&] {
        static double last = 0;
        if (nowMs() - last > 200) {
            peak = std::max(peak, residentMb(loomdesk.pid()));
            last = nowMs();
        }
    });
    if (!loomdesk.alive()) return 1;
    const double afterScroll = residentMb(loomdesk.pid());
    std::printf("real program, that conversation scrolled to its top (%d wheel steps, %.1f s): peak %.1f MB, "
                "%d s later %.1f MB (%+.1f MB from open; aim within 5)\n",
                steps, scrolling.elapsed() / 1000.0, peak, scrollWait, afterScroll, afterScroll - opened);
    printWhere(loomdesk.pid(), "after the scroll");
    std::fflush(stdout);

    for (int row = 1; row < conversationCount; ++row)
        if (!open(row) || !loomdesk.alive()) return 1;
    const double ten = residentMb(loomdesk.pid());
    std::printf("real program, after opening %d conversations one after the other: %.1f MB (%+.1f MB from the home)\n",
                conversationCount, ten, ten - home);
    printWhere(loomdesk.pid(), "after ten");
    std::fflush(stdout);

    // Signed out through the settings, as a user does.
    service.requests.clear();
    screen.click(settingsX, settingsY);
    settle();
    screen.click(signOutX, signOutY);
    const bool out = screen.until(
        [&] {
            service.read();
            return service.asked("/auth/logout") || service.asked("/logout");
        },
        10000);
    settle();
    const double after = residentMb(loomdesk.pid());
    if (!out) std::fprintf(stderr, "real_program: signing out did not reach the service (see the bench's positions)\n");
    std::printf("real program, after signing out: %.1f MB (%+.1f MB from a fresh signed-out start; aim within 5)\n",
                after, after - freshSignedOut);
    printWhere(loomdesk.pid(), "signed out");
    std::fflush(stdout);
    loomdesk.stop();
    return 0;
}
