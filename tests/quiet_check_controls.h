#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/check_controls.h"

namespace kelvask {

// Check-window controls that show nothing: a test's fake overrides only what
// it notes, and a call the window's logic gains later needs no fake changed.
class QuietCheckControls : public CheckControls {
  public:
    void wakeForDelivery() override {}
    void scheduleDelivery(std::uint32_t) override {}
    void setTitle(const char*) override {}
    void setStatus(const char*) override {}
    void setDetail(const char*) override {}
    void setProgress(int) override {}
    void rowsReset() override {}
    void rowsAppended(std::size_t, std::size_t) override {}
    void setChecking(bool) override {}
    void setProblemsOnlyChecked(bool) override {}
    void setReportNewChecked(bool) override {}
    std::vector<std::size_t> selectedRows() override { return {}; }
    void copyToClipboard(const std::string&) override {}
    bool chooseListings(const std::string&, std::vector<std::string>&) override { return false; }
    void endDialog(int) override {}
    void setDigestMode(bool) override {}
    void setDigestChoice(const std::vector<const char*>&, std::size_t) override {}
    void setDigestDetail(const char*) override {}
    void setDigestVerdict(RowMark) override {}
    void setDigestTicks(const std::vector<const char*>&, std::uint32_t) override {}
    void setDigestRows(const std::vector<DigestRow>&) override {}
};

}  // namespace kelvask
