#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "app/check_controls.h"

namespace kelvask {

// Stands for a check window that is not made yet, so that a check can start
// before the toolkit has: keeps what the logic shows until the window is
// attached, then brings it up to date and hands every call on.
class DeferredControls final : public CheckControls {
  public:
    // UI thread, once: from now on every call goes to the window.
    void attach(CheckControls& window);

    void setTitle(const char* title) override;
    void setStatus(const char* text) override;
    void setDetail(const char* text) override;
    void setProgress(int permyriad) override;
    void rowsReset() override;
    void rowsAppended(std::size_t first, std::size_t count) override;
    void setChecking(bool checking) override;
    void setProblemsOnlyChecked(bool checked) override;
    void setReportNewChecked(bool checked) override;
    std::vector<std::size_t> selectedRows() override;
    void copyToClipboard(const std::string& text) override;
    bool chooseListings(const std::string& startIn, std::vector<std::string>& paths) override;
    void wakeForDelivery() override;
    void scheduleDelivery(std::uint32_t milliseconds) override;
    void endDialog(int exitStatus) override;
    void setDigestMode(bool on) override;
    void setDigestChoice(const std::vector<const char*>& names, std::size_t selected) override;
    void setDigestDetail(const char* text) override;
    void setDigestVerdict(RowMark verdict) override;
    void setDigestTicks(const std::vector<const char*>& names, std::uint32_t ticked) override;
    void setDigestRows(const std::vector<DigestRow>& rows) override;

  private:
    std::mutex mutex_;  // the window, against the check's wakes
    CheckControls* window_ = nullptr;
    bool wakeWanted_ = false;

    // Until then.
    std::string title_;
    std::string status_;
    int progress_ = 0;
    bool checking_ = false;
    bool problemsOnly_ = false;
    bool reportNew_ = false;
    bool rowsChanged_ = false;
    bool digestMode_ = false;
    std::vector<const char*> digestChoice_;
    std::size_t digestSelected_ = 0;
    std::string digestDetail_;
    RowMark digestVerdict_ = RowMark::none;
    std::vector<const char*> digestTickNames_;
    std::uint32_t digestTicked_ = 0;
    std::vector<DigestRow> digestRows_;
};

}  // namespace kelvask
