// Start-up of the launcher against a bare WebKitGTK window, on the X display this runs on
// (run it under Xvfb: bench/startup/run). For each run of each contender, from exec on:
// - when its window is mapped, and from then on every frame it shows, sampled with XGetImage
//   until the page has painted: the first frame wholly in the page's background colour, the
//   first frame of the painted page (the background with the page's centred text), and every
//   frame before that painted in another colour ("foreign": GTK's grey, a white web view);
// - after 10 s idle, the proportional set size (PSS) of the program and of every process it
//   started, grouped by program (the launcher, WebKitWebProcess, WebKitNetworkProcess, the
//   sandbox's bwrap and D-Bus proxy) and split into anonymous, file-backed and shared memory,
//   with their resident size for comparison;
// - the CPU time all of them took over the second half of that idle time (from the kernel's
//   per-thread run times, in nanoseconds), as a share of one CPU.
// Runs alternate between the contenders. Not a test: it prints every figure and ratio and the
// targets met or missed, and exits 1 when one is missed (as every benchmark here does).
#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "support/machine.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The page's background, #0c0c0e, in both pages.
constexpr unsigned long background = 0x0c0c0e;
// Both pages centre one short line of text ("Loading…") in the 800 x 600 window: a painted page
// has something other than the background in this box and only the background outside it.
constexpr int text_left = 250, text_right = 550, text_top = 240, text_bottom = 360;
constexpr int grid = 8; // every 8th pixel in each direction

enum class Frame { Background, Painted, Foreign };

struct Sample {
    Frame frame;
    unsigned long foreign_colour = 0;
};

bool in_text_box(int x, int y) {
    return x >= text_left && x < text_right && y >= text_top && y < text_bottom;
}

// Outside the text box every 8th pixel each way (a frame of another colour covers the window);
// inside it every pixel (a line of text is a few pixels thin).
Sample classify(XImage* image) {
    for (int y = 0; y < image->height; y += grid) {
        for (int x = 0; x < image->width; x += grid) {
            const unsigned long pixel = XGetPixel(image, x, y) & 0xffffff;
            if (pixel != background && !in_text_box(x, y))
                return {Frame::Foreign, pixel};
        }
    }
    for (int y = text_top; y < std::min(text_bottom, image->height); ++y) {
        for (int x = text_left; x < std::min(text_right, image->width); ++x) {
            if ((XGetPixel(image, x, y) & 0xffffff) != background)
                return {Frame::Painted};
        }
    }
    return {Frame::Background};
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

// One "Name:   123 kB" line of a /proc file, in KiB.
std::size_t kib_field(const std::string& file, const std::string& field) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0)
            return std::stoul(line.substr(field.size()));
    }
    return 0;
}

// What the processes of one program hold, summed over them, in KiB.
struct Memory {
    std::size_t pss = 0, pss_anon = 0, pss_file = 0, pss_shmem = 0, rss = 0;
    int processes = 0;
};

// The program a process runs, by the name of its executable (the sandbox's processes see the
// same paths as the launcher).
std::string program_of(pid_t pid) {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (!error)
        return exe.filename().string();
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name.empty() ? "?" : name;
}

// PSS in KiB of each mapping of a process, by the file's name ("[heap]", "[anon]" for the rest).
std::map<std::string, std::size_t> pss_by_mapping(pid_t pid) {
    std::map<std::string, std::size_t> found;
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::string name = "[anon]";
    for (std::string line; std::getline(smaps, line);) {
        // A mapping's header starts with its address range; its fields with "Name:".
        const auto space = line.find(' ');
        if (space != std::string::npos && line.find('-') < space) {
            std::istringstream fields(line);
            std::string range, permissions, offset, device, inode, path;
            fields >> range >> permissions >> offset >> device >> inode;
            std::getline(fields >> std::ws, path);
            name = path.empty() ? "[anon]" : std::filesystem::path(path).filename().string();
            if (name.empty())
                name = path;
        } else if (line.starts_with("Pss:")) {
            found[name] += std::stoul(line.substr(4));
        }
    }
    return found;
}

// The largest mappings of each program's processes together, largest first.
std::map<std::string, std::vector<std::pair<std::string, std::size_t>>>
largest_mappings(const std::vector<pid_t>& pids, std::size_t count) {
    std::map<std::string, std::map<std::string, std::size_t>> sums;
    for (pid_t each : pids) {
        auto& sum = sums[program_of(each)];
        for (const auto& [name, kib] : pss_by_mapping(each))
            sum[name] += kib;
    }
    std::map<std::string, std::vector<std::pair<std::string, std::size_t>>> largest;
    for (const auto& [program, sum] : sums) {
        std::vector<std::pair<std::string, std::size_t>> sorted(sum.begin(), sum.end());
        std::sort(sorted.begin(), sorted.end(),
                  [](const auto& a, const auto& b) { return a.second > b.second; });
        sorted.resize(std::min(sorted.size(), count));
        largest[program] = std::move(sorted);
    }
    return largest;
}

std::map<std::string, Memory> memory_by_program(const std::vector<pid_t>& pids) {
    std::map<std::string, Memory> found;
    for (pid_t each : pids) {
        const std::string proc = "/proc/" + std::to_string(each);
        Memory& memory = found[program_of(each)];
        memory.pss += kib_field(proc + "/smaps_rollup", "Pss:");
        memory.pss_anon += kib_field(proc + "/smaps_rollup", "Pss_Anon:");
        memory.pss_file += kib_field(proc + "/smaps_rollup", "Pss_File:");
        memory.pss_shmem += kib_field(proc + "/smaps_rollup", "Pss_Shmem:");
        memory.rss += kib_field(proc + "/status", "VmRSS:");
        ++memory.processes;
    }
    return found;
}

// The CPU time each thread of the processes has run so far, in nanoseconds, by thread id (the
// first figure of the thread's schedstat; /proc's tick counts are too coarse for a tenth of a
// percent).
std::map<pid_t, std::uint64_t> thread_times(const std::vector<pid_t>& pids) {
    std::map<pid_t, std::uint64_t> times;
    for (pid_t each : pids) {
        std::error_code error;
        const std::filesystem::path tasks = "/proc/" + std::to_string(each) + "/task";
        for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
            std::ifstream schedstat(task.path() / "schedstat");
            std::uint64_t ns = 0;
            if (schedstat >> ns)
                times[std::stoi(task.path().filename().string())] = ns;
        }
    }
    return times;
}

// The CPU time run between two readings: threads started meanwhile count whole, and a thread
// that ended meanwhile loses only its last moments, not the time of the others.
std::uint64_t ns_between(const std::map<pid_t, std::uint64_t>& from,
                         const std::map<pid_t, std::uint64_t>& to) {
    std::uint64_t total = 0;
    for (auto [thread, ns] : to) {
        auto earlier = from.find(thread);
        const std::uint64_t before = earlier == from.end() ? 0 : earlier->second;
        total += ns > before ? ns - before : 0;
    }
    return total;
}

// WebKit processes on the machine outside `ours`: they share library pages with ours and so
// lower our PSS, which makes figures taken beside them lower than alone.
int other_webkit_processes(const std::vector<pid_t>& ours) {
    int others = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = std::stoi(name);
        if (std::find(ours.begin(), ours.end(), pid) != ours.end())
            continue;
        std::error_code error;
        const auto exe = std::filesystem::read_symlink(entry.path() / "exe", error);
        if (!error && exe.filename().string().starts_with("WebKit"))
            ++others;
    }
    return others;
}

struct Run {
    double map_ms = 0;
    std::optional<double> colours_ms; // first frame wholly in the page's background
    double paint_ms = 0;              // first frame of the painted page
    int frames = 0;                   // sampled between map and first paint
    int foreign = 0;                  // of which in another colour
    unsigned long foreign_colour = 0; // the first such colour
    std::size_t pss_kib = 0;
    std::size_t rss_kib = 0;
    std::size_t processes = 0;
    std::map<std::string, Memory> programs;
    double cpu_percent = 0; // of one CPU, idle
    int other_webkit = 0;   // WebKit processes of others beside ours when measured
    // Per program, its largest mappings by PSS (KiB): what the memory is.
    std::map<std::string, std::vector<std::pair<std::string, std::size_t>>> largest;
};

double since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The first top-level window of at least 700 x 500 mapped after `start`, or nothing within 30 s.
std::optional<Window> wait_for_map(Display* display, Clock::time_point start) {
    while (Clock::now() - start < std::chrono::seconds(30)) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != MapNotify)
                continue;
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, event.xmap.window, &attributes) &&
                attributes.width >= 700 && attributes.height >= 500)
                return event.xmap.window;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return std::nullopt;
}

int ignore_x_errors(Display*, XErrorEvent*) {
    return 0;
}

std::optional<Run> measure(Display* display, const std::vector<std::string>& command, int idle_s) {
    XSync(display, True); // drop events of earlier runs
    const auto start = Clock::now();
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
    std::optional<Run> result;
    if (auto window = wait_for_map(display, start)) {
        Run run;
        run.map_ms = since(start);
        while (Clock::now() - start < std::chrono::seconds(30)) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display, *window, &attributes))
                break;
            XImage* image = XGetImage(display, *window, 0, 0, attributes.width, attributes.height,
                                      AllPlanes, ZPixmap);
            const double at = since(start);
            if (!image)
                break;
            const Sample sample = classify(image);
            XDestroyImage(image);
            ++run.frames;
            if (sample.frame != Frame::Foreign && !run.colours_ms)
                run.colours_ms = at;
            if (sample.frame == Frame::Foreign && run.foreign++ == 0)
                run.foreign_colour = sample.foreign_colour;
            if (sample.frame == Frame::Painted) {
                run.paint_ms = at;
                const auto half = std::chrono::milliseconds(idle_s * 500);
                std::this_thread::sleep_for(half);
                const auto idle_from = Clock::now();
                const auto cpu_from = thread_times(descendants(pid));
                std::this_thread::sleep_for(half);
                const auto pids = descendants(pid);
                const auto cpu_to = thread_times(pids);
                const double idle_ns =
                    std::chrono::duration<double, std::nano>(Clock::now() - idle_from).count();
                run.cpu_percent = 100.0 * double(ns_between(cpu_from, cpu_to)) / idle_ns;
                run.other_webkit = other_webkit_processes(pids);
                run.programs = memory_by_program(pids);
                run.largest = largest_mappings(pids, 10);
                for (const auto& [name, memory] : run.programs) {
                    run.pss_kib += memory.pss;
                    run.rss_kib += memory.rss;
                }
                run.processes = pids.size();
                result = run;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    const auto pids = descendants(pid);
    kill(-pid, SIGTERM);
    for (pid_t each : pids)
        kill(each, SIGTERM);
    waitpid(pid, nullptr, 0);
    // The helpers (network process, sandbox) end a moment after the program.
    for (int i = 0; i < 100 && descendants(pid).size() > 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return result;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Series {
    Series(std::string name, std::vector<std::string> command)
        : name(std::move(name)), command(std::move(command)) {}
    std::string name;
    std::vector<std::string> command;
    std::vector<double> map_ms, colours_ms, paint_ms, pss_mib, rss_mib, cpu_percent;
    // Per program: PSS, its anonymous, file-backed and shared parts, and RSS, in MiB.
    std::map<std::string, std::array<std::vector<double>, 5>> programs;
    int frames = 0, foreign = 0, runs_with_foreign = 0, never_in_colours = 0;
    std::size_t processes = 0;
    std::map<std::string, std::vector<std::pair<std::string, std::size_t>>> largest; // last run
};

const char* verdict(bool met) {
    return met ? "met" : "MISSED";
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: startup_bench LAUNCHER BARE_WEBVIEW PAGE.html [RUNS [IDLE_S "
                             "[SETTING...]]]\n"
                             "  each SETTING (a bare_webview option, e.g. --document-viewer) "
                             "adds a contender: the sandboxed bare window with it\n");
        return 2;
    }
    const int runs = argc > 4 ? std::atoi(argv[4]) : 5;
    const int idle_s = argc > 5 ? std::atoi(argv[5]) : 10;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "startup_bench: no X display (run it under xvfb-run)\n");
        return 1;
    }
    XSetErrorHandler(ignore_x_errors); // a window may go away between two requests
    const char* data = std::getenv("XDG_DATA_HOME");
    std::printf("cpu: %s; file system of the launcher's data: %s\n",
                lumbrin::bench::cpu_model().c_str(),
                lumbrin::bench::file_system_of(data ? data : ".").c_str());
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);

    std::vector<Series> series;
    series.emplace_back("launcher", std::vector<std::string>{argv[1]});
    series.emplace_back("bare WebKitGTK", std::vector<std::string>{argv[2], argv[3]});
    series.emplace_back("bare WebKitGTK, sandboxed",
                        std::vector<std::string>{argv[2], "--sandbox", argv[3]});
    for (int i = 6; i < argc; ++i) {
        series.emplace_back(std::string("bare, sandboxed, ") + argv[i],
                            std::vector<std::string>{argv[2], "--sandbox", argv[i], argv[3]});
    }
    for (int i = 0; i < runs; ++i) {
        std::printf("run %d\n", i + 1);
        for (auto& each : series) {
            auto run = measure(display, each.command, idle_s);
            if (!run) {
                std::fprintf(stderr, "startup_bench: %s never painted its page\n",
                             each.name.c_str());
                return 1;
            }
            std::printf("  %-36s map %5.0f ms, in page colours %5s ms, first paint %5.0f ms; "
                        "%3d frames, %3d foreign",
                        each.name.c_str(), run->map_ms,
                        run->colours_ms ? std::to_string(int(*run->colours_ms)).c_str() : "never",
                        run->paint_ms, run->frames, run->foreign);
            if (run->foreign > 0)
                std::printf(" (first #%06lx)", run->foreign_colour);
            std::printf("; PSS %.1f MiB, RSS %.1f MiB in %zu processes; idle CPU %.3f %%\n",
                        run->pss_kib / 1024.0, run->rss_kib / 1024.0, run->processes,
                        run->cpu_percent);
            if (run->other_webkit > 0)
                std::printf("    (%d WebKit processes of other programs were running: they share "
                            "library pages, so this PSS reads low)\n",
                            run->other_webkit);
            for (const auto& [name, memory] : run->programs) {
                std::printf("    %-22s x%d PSS %6.1f MiB (anon %6.1f, file %5.1f, shmem %5.1f), "
                            "RSS %6.1f MiB\n",
                            name.c_str(), memory.processes, memory.pss / 1024.0,
                            memory.pss_anon / 1024.0, memory.pss_file / 1024.0,
                            memory.pss_shmem / 1024.0, memory.rss / 1024.0);
                auto& figures = each.programs[name];
                for (auto [index, kib] : {std::pair{0, memory.pss}, std::pair{1, memory.pss_anon},
                                          std::pair{2, memory.pss_file},
                                          std::pair{3, memory.pss_shmem}, std::pair{4, memory.rss}})
                    figures[index].push_back(kib / 1024.0);
            }
            std::fflush(stdout);
            each.cpu_percent.push_back(run->cpu_percent);
            each.map_ms.push_back(run->map_ms);
            if (run->colours_ms)
                each.colours_ms.push_back(*run->colours_ms);
            else
                ++each.never_in_colours;
            each.paint_ms.push_back(run->paint_ms);
            each.pss_mib.push_back(run->pss_kib / 1024.0);
            each.rss_mib.push_back(run->rss_kib / 1024.0);
            each.frames += run->frames;
            each.foreign += run->foreign;
            each.runs_with_foreign += run->foreign > 0 ? 1 : 0;
            each.processes = run->processes;
            each.largest = run->largest;
        }
    }

    std::printf("\nmedians of %d runs (PSS and RSS after %d s idle)\n", runs, idle_s);
    for (const auto& each : series) {
        std::printf("%-36s map %5.0f ms, in page colours %5s ms, first paint %5.0f ms, PSS %6.1f "
                    "MiB, RSS %6.1f MiB, %zu processes; foreign frames %d of %d (in %d of %d "
                    "runs)\n",
                    each.name.c_str(), median(each.map_ms),
                    each.colours_ms.empty() ? "never"
                                            : std::to_string(int(median(each.colours_ms))).c_str(),
                    median(each.paint_ms), median(each.pss_mib), median(each.rss_mib),
                    each.processes, each.foreign, each.frames, each.runs_with_foreign, runs);
        std::printf("    idle CPU %.3f %% of one CPU\n", median(each.cpu_percent));
        for (const auto& [name, figures] : each.programs) {
            std::printf("    %-22s PSS %6.1f MiB (anon %6.1f, file %5.1f, shmem %5.1f), RSS %6.1f "
                        "MiB\n",
                        name.c_str(), median(figures[0]), median(figures[1]), median(figures[2]),
                        median(figures[3]), median(figures[4]));
            if (auto found = each.largest.find(name); found != each.largest.end()) {
                std::printf("      largest mappings (last run):");
                for (const auto& [mapping, kib] : found->second)
                    std::printf(" %s %.1f;", mapping.c_str(), kib / 1024.0);
                std::printf("\n");
            }
        }
    }
    const Series& launcher = series[0];
    std::printf("\nratios, launcher / each\n");
    for (std::size_t i = 1; i < series.size(); ++i) {
        const Series& other = series[i];
        std::printf("  / %-32s first paint %.2f, PSS %.2f, RSS %.2f\n", other.name.c_str(),
                    median(launcher.paint_ms) / median(other.paint_ms),
                    median(launcher.pss_mib) / median(other.pss_mib),
                    median(launcher.rss_mib) / median(other.rss_mib));
    }

    const bool coloured = launcher.never_in_colours == 0;
    const double colours = coloured ? median(launcher.colours_ms) : 0;
    const double paint = median(launcher.paint_ms) / median(series[2].paint_ms);
    const double pss = median(launcher.pss_mib) / median(series[1].pss_mib);
    const double pss_mib = median(launcher.pss_mib);
    const double cpu = median(launcher.cpu_percent);
    std::printf("\ntargets\n");
    std::printf("  window in the page's colours <= 150 ms after exec: %s ms, %s\n",
                coloured ? std::to_string(int(colours)).c_str() : "never",
                verdict(coloured && colours <= 150));
    std::printf("  no foreign frame: %d of %d frames in %d runs, %s\n", launcher.foreign,
                launcher.frames, runs, verdict(launcher.foreign == 0));
    std::printf("  first paint <= 1.00 x the sandboxed bare window: %.2f, %s\n", paint,
                verdict(paint <= 1.0));
    std::printf("  PSS <= 0.85 x the bare window: %.2f, %s\n", pss, verdict(pss <= 0.85));
    std::printf("  PSS of all the window's processes <= 150 MiB: %.1f MiB, %s\n", pss_mib,
                verdict(pss_mib <= 150));
    std::printf("  idle CPU <= 0.2 %% of one CPU: %.3f %%, %s\n", cpu, verdict(cpu <= 0.2));
    XCloseDisplay(display);
    const bool met = coloured && colours <= 150 && launcher.foreign == 0 && paint <= 1.0 &&
                     pss <= 0.85 && pss_mib <= 150 && cpu <= 0.2;
    return met ? 0 : 1;
}
