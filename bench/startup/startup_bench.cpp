// Start-up of the launcher against a bare WebKitGTK window, on the X display this runs on
// (run it under Xvfb: bench/startup/run). For each run: the time from exec to the first paint
// of the page (the page's background covering the window), and the resident memory of the
// program and every process it started. Runs alternate between the two programs.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using Clock = std::chrono::steady_clock;

// The page's background, #0c0c0e, and where it is looked for: away from the centred text.
constexpr unsigned long background = 0x0c0c0e;
constexpr int points[][2] = {{40, 40}, {760, 40}, {40, 560}, {760, 560}, {400, 120}};

bool painted(Display* display) {
    Window root = DefaultRootWindow(display);
    for (const auto& point : points) {
        XImage* image = XGetImage(display, root, point[0], point[1], 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return false;
        unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
        XDestroyImage(image);
        if (pixel != background)
            return false;
    }
    return true;
}

std::vector<pid_t> descendants(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> parents;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t parent;
        rest >> state >> parent;
        parents.emplace_back(std::stoi(name), parent);
    }
    std::vector<pid_t> found{root};
    for (std::size_t i = 0; i < found.size(); ++i) {
        for (auto [pid, parent] : parents) {
            if (parent == found[i])
                found.push_back(pid);
        }
    }
    return found;
}

std::size_t resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoul(line.substr(6));
    }
    return 0;
}

struct Run {
    double first_paint_ms;
    std::size_t resident_mib;
    std::size_t processes;
};

std::optional<Run> measure(Display* display, const std::vector<std::string>& command) {
    while (painted(display)) // the previous window must be gone
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        std::vector<char*> argv;
        for (const auto& arg : command)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    std::optional<Run> run;
    while (Clock::now() - start < std::chrono::seconds(30)) {
        if (painted(display)) {
            double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            // Memory once the start-up has settled.
            std::this_thread::sleep_for(std::chrono::seconds(2));
            std::size_t kib = 0;
            auto pids = descendants(pid);
            for (pid_t each : pids)
                kib += resident_kib(each);
            run = Run{ms, kib / 1024, pids.size()};
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    kill(-pid, SIGTERM);
    for (pid_t each : descendants(pid))
        kill(each, SIGTERM);
    waitpid(pid, nullptr, 0);
    return run;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Series {
    std::string name;
    std::vector<std::string> command;
    std::vector<double> ms;
    std::size_t mib = 0;
    std::size_t processes = 0;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: startup_bench LAUNCHER BARE_WEBVIEW PAGE.html [RUNS]\n");
        return 2;
    }
    int runs = argc > 4 ? std::atoi(argv[4]) : 5;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "startup_bench: no X display (run it under xvfb-run)\n");
        return 1;
    }
    std::vector<Series> series{
        {"launcher", {argv[1]}, {}, 0, 0},
        {"bare WebKitGTK", {argv[2], argv[3]}, {}, 0, 0},
        {"bare WebKitGTK, sandboxed", {argv[2], "--sandbox", argv[3]}, {}, 0, 0},
    };
    for (int i = 0; i < runs; ++i) {
        std::printf("run %d:", i + 1);
        for (auto& each : series) {
            auto run = measure(display, each.command);
            if (!run) {
                std::fprintf(stderr, "\nstartup_bench: %s never painted its page\n",
                             each.name.c_str());
                return 1;
            }
            std::printf("  %s %.0f ms, %zu MiB;", each.name.c_str(), run->first_paint_ms,
                        run->resident_mib);
            each.ms.push_back(run->first_paint_ms);
            each.mib = std::max(each.mib, run->resident_mib);
            each.processes = run->processes;
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    for (const auto& each : series) {
        std::printf("%-28s median exec to first paint %5.0f ms, ratio %.2f; resident %zu MiB in "
                    "%zu processes\n",
                    each.name.c_str(), median(each.ms), median(series[0].ms) / median(each.ms),
                    each.mib, each.processes);
    }
    std::printf("target: launcher / bare WebKitGTK <= 1.10\n");
    XCloseDisplay(display);
    return 0;
}
