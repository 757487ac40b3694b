// The new archive written from its plan by two hands at once: a worker of its own writes the
// known pieces and copies the unchanged ones from the kept archive, in file order, while the
// fetch's thread writes the fetched bytes as they come, so that the copying goes on while the
// fetch waits on the network instead of holding it up. The digest follows the prefix both have
// filled, in file order. A copy whose predicted local header did not come as predicted is a
// hole, to be fetched afterwards; the digest stops before the first hole until then.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fetch/digest.hpp"
#include "fetch/range_fetcher.hpp"
#include "patch/patch_plan.hpp"
#include "sys/stop.hpp"

namespace lumbrin::patch {

class Assembler {
  public:
    // Starts the worker on `plan`, copying from the descriptor `kept` into `target`. `stop` is
    // shared with the fetch: the worker ends soon after it is requested (by the caller's stop or
    // by the fetch failing), and requests it itself when it fails, so that a fetch waiting on
    // the network ends too.
    Assembler(const PatchPlan& plan, int kept, int target, fetch::GrowingFileDigest& digest,
              sys::StopSource stop);
    // Ends the worker, when it still runs, through `stop`, and joins it.
    ~Assembler();
    Assembler(const Assembler&) = delete;
    Assembler& operator=(const Assembler&) = delete;

    // Fetched bytes at `offset`, every fetched byte before them written already. Why the bytes
    // or the worker failed, if either did.
    std::optional<std::string> fetched(std::uint64_t offset, std::span<const char> bytes);
    // Every piece to be fetched is in: waits for the worker to end. Why it failed, if it did;
    // nothing also when it ended on a stop without finishing (the caller's stop tells).
    std::optional<std::string> finish();

    // After finish: the copies found to be holes, and the copies that were not.
    const std::vector<fetch::ByteRange>& holes() const { return m_holes; }
    const std::vector<fetch::ByteRange>& copied() const { return m_copied; }
    std::uint64_t copied_bytes() const;
    // The holes are filled: the digest may read to `size`, the archive's end.
    void holes_filled(std::uint64_t size);

  private:
    void run();
    std::optional<std::string> copy(const PlanPiece& piece, std::vector<char>& buffer);
    // With m_mutex held: takes every piece now written on both sides into the prefix.
    void advance_prefix();
    bool check_holds(std::size_t index);
    void grow(std::uint64_t end);

    const PatchPlan& m_plan;
    int m_kept;
    int m_target;
    fetch::GrowingFileDigest& m_digest;
    sys::StopSource m_stop;

    std::mutex m_mutex;
    // The fetched bytes reach this offset; the worker has written every piece of its own
    // before this index; the prefix holds the pieces before this index.
    std::uint64_t m_fetched_until = 0;
    std::size_t m_worker_done = 0;
    std::size_t m_prefix = 0;
    std::optional<std::string> m_failure;
    std::vector<std::optional<bool>> m_checked;
    std::vector<fetch::ByteRange> m_holes;
    std::vector<fetch::ByteRange> m_copied;
    std::uint64_t m_first_hole = UINT64_MAX;

    // Last: started once everything it reads is in place, joined before anything goes.
    std::optional<sys::JoiningThread> m_worker;
};

} // namespace lumbrin::patch
