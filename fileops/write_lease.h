#pragma once

#include "common/status.h"

namespace gravlin {

/// A write lease on a file we hold open: the kernel grants it only while no
/// other descriptor anywhere has the file open, for reading or for writing,
/// and breaks it the moment another one opens the file (that open then waits
/// until we let go, or fails at once when it asked not to wait). Holding
/// one from a check to the step that takes a file's name away makes sure
/// that no program has the file open meanwhile: whatever it would write
/// could otherwise end up in a file without a name.
///
/// A lease is granted only to the file's owner or a holder of CAP_LEASE,
/// and not on every file system (network and FUSE file systems refuse it);
/// the caller then leaves the file (no check of equal strength is at hand).
class WriteLease {
public:
    /// Why no lease was had.
    enum class Refusal {
        None,
        /// Another descriptor has the file open (or it is being executed).
        InUse,
        /// Neither the file's owner nor allowed to take leases.
        NotAllowed,
        /// The file system (or the system's settings) grants no leases.
        NotSupported,
    };

    WriteLease() = default;
    /// Asks for a write lease on @p fd, which must be our only open
    /// descriptor of the file. The lease goes with the object (or when the
    /// descriptor closes).
    explicit WriteLease(int fd);
    ~WriteLease();
    WriteLease(WriteLease &&other) noexcept;
    WriteLease &operator=(WriteLease &&other) noexcept;
    WriteLease(const WriteLease &) = delete;
    WriteLease &operator=(const WriteLease &) = delete;

    /// Granted, and nobody opened the file since.
    bool held() const;
    /// Why the lease was refused (None when it was granted).
    Refusal refusal() const { return m_refusal; }
    /// The refusal as a status (success when granted).
    const Status &status() const { return m_status; }

    /// Lets go of the lease now.
    void release();

private:
    int m_fd = -1;
    Refusal m_refusal = Refusal::NotSupported;
    Status m_status;
};

} // namespace gravlin
