/*
 * Two threads write separate parts of the target without a lock, then take m_mutex to move their
 * own progress mark and call advance_prefix. That walks the plan's pieces in file order, sorts the
 * copies into good ones and holes, and lets the digest read as far as the file is final. The calls
 * go in the order fetched, finish, then the lists of holes and copies, then holes_filled once the
 * holes have been written.
 */
#include "patch/assembler.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "sys/positioned_io.hpp"

namespace lumbrin::patch {

namespace {

constexpr std::size_t copy_chunk = 1024 * 1024;

// Reads errno, so it has to be called directly after the write that failed.
std::string write_error() {
    return "the archive cannot be written: " + std::generic_category().message(errno);
}

bool written_by_worker(const PlanPiece& piece) {
    return piece.source != PlanPiece::Source::Fetch;
}

} // namespace

// The plan and the digest are held by reference and the descriptors are not owned: all of them
// must outlive this object.
Assembler::Assembler(const PatchPlan& plan, int kept, int target, fetch::GrowingFileDigest& digest,
                     sys::StopSource stop)
    : m_plan(plan), m_kept(kept), m_target(target), m_digest(digest), m_stop(std::move(stop)),
      m_checked(plan.checks.size()) {
    m_worker.emplace([this] { run(); });
}

// After finish the worker is gone and the shared stop is left alone, so the fetcher can still be
// used for the holes.
Assembler::~Assembler() {
    if (!m_worker)
        return;
    m_stop.request_stop();
    m_worker.reset();
}

std::optional<std::string> Assembler::fetched(std::uint64_t offset, std::span<const char> bytes) {
    // Written before the mark moves, because check_holds reads headers back from the target once
    // the mark has passed them.
    if (!sys::write_at(m_target, offset, bytes.data(), bytes.size()))
        return write_error();
    std::lock_guard lock(m_mutex);
    // Holes are fetched at offsets behind the mark; the maximum keeps it from going back.
    m_fetched_until = std::max(m_fetched_until, offset + bytes.size());
    advance_prefix();
    return m_failure;
}

std::optional<std::string> Assembler::finish() {
    // Joined before locking: the worker needs the mutex to end, so the other order would deadlock.
    m_worker.reset();
    std::lock_guard lock(m_mutex);
    advance_prefix();
    return m_failure;
}

// Takes no lock, so it may only run once the worker has been joined.
std::uint64_t Assembler::copied_bytes() const {
    std::uint64_t total = 0;
    for (const auto& span : m_copied)
        total += span.length;
    return total;
}

void Assembler::holes_filled(std::uint64_t size) {
    std::lock_guard lock(m_mutex);
    m_first_hole = UINT64_MAX;
    grow(size);
}

void Assembler::run() {
    std::vector<char> buffer;
    const auto token = m_stop.token();
    const auto& pieces = m_plan.pieces;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto& piece = pieces[i];
        if (!written_by_worker(piece))
            continue;
        std::optional<std::string> failed;
        if (piece.source == PlanPiece::Source::Known) {
            if (!sys::write_at(m_target, piece.offset, piece.bytes.data(), piece.bytes.size()))
                failed = write_error();
        } else {
            // Copied whether or not its local header will come as predicted: a hole is
            // fetched over afterwards, and waiting for the header here would hold the copying
            // behind the network again.
            failed = copy(piece, buffer);
        }
        std::lock_guard lock(m_mutex);
        if (failed) {
            m_failure = std::move(failed);
            m_stop.request_stop();
            return;
        }
        // copy also returns without an error when a stop cut it short, so the stop is tested
        // before the piece counts as written.
        if (token.stop_requested())
            return;
        m_worker_done = i + 1;
        advance_prefix();
    }
    std::lock_guard lock(m_mutex);
    m_worker_done = pieces.size();
    advance_prefix();
}

std::optional<std::string> Assembler::copy(const PlanPiece& piece, std::vector<char>& buffer) {
    buffer.resize(copy_chunk);
    const auto token = m_stop.token();
    for (std::uint64_t done = 0; done < piece.length && !token.stop_requested();) {
        auto n = static_cast<std::size_t>(std::min<std::uint64_t>(copy_chunk, piece.length - done));
        if (!sys::read_at(m_kept, piece.from + done, buffer.data(), n))
            return std::string("the kept archive cannot be read");
        if (!sys::write_at(m_target, piece.offset + done, buffer.data(), n))
            return write_error();
        done += n;
    }
    return std::nullopt;
}

void Assembler::advance_prefix() {
    const auto& pieces = m_plan.pieces;
    while (m_prefix < pieces.size()) {
        const auto& piece = pieces[m_prefix];
        bool in =
            written_by_worker(piece) ? m_prefix < m_worker_done : piece.end() <= m_fetched_until;
        if (!in)
            return;
        // Moved on before the check, so a hole is passed once and later copies are still judged.
        ++m_prefix;
        if (piece.source == PlanPiece::Source::Copy) {
            if (piece.check && !check_holds(*piece.check)) {
                m_holes.push_back({piece.offset, piece.length});
                m_first_hole = std::min(m_first_hole, piece.offset);
                continue;
            }
            m_copied.push_back({piece.offset, piece.length});
        }
        grow(piece.end());
    }
}

// The header a copy depends on was fetched before the copy's place in the file, so it is on
// disk by the time the prefix reaches the copy.
bool Assembler::check_holds(std::size_t index) {
    // Copies that share a check read its header once. A header that cannot be read counts as not
    // predicted, which makes the copy a hole.
    auto& known = m_checked[index];
    if (!known) {
        const auto& check = m_plan.checks[index];
        std::string bytes(static_cast<std::size_t>(check.length), '\0');
        known = sys::read_at(m_target, check.offset, bytes.data(), bytes.size()) &&
                header_as_predicted(check, bytes);
    }
    return *known;
}

void Assembler::grow(std::uint64_t end) {
    // Ends are exclusive: with the first hole at 500, a piece ending at 500 is digested and one
    // ending at 501 is not.
    if (end <= m_first_hole)
        m_digest.grow(end);
}

} // namespace lumbrin::patch
