#include "board_line.h"

#include <utility>

#include "adapter_note.h"
#include "handshake.h"
#include "tick.h"

namespace {
constexpr uint32_t kBaudRate = 115200;
// A pulled USB adapter hangs its tty up a moment before its device node goes:
// the message waits this long for the node to tell which it was.
constexpr int kGoneWaitMs = 300;
constexpr int kGoneStepMs = 20;

class PortLine : public BoardLine {
public:
    PortLine(int port, std::string device) : name_("COM" + std::to_string(port)), device_(std::move(device)) {}
    ~PortLine() override {
        Close();
        Release();
    }

    bool Hold() override {
        if (hold_ == nullptr) {
            Opening<SerialHold> held = HoldComPort(device_.c_str());
            hold_ = held.handle;
            if (hold_ == nullptr)
                error_ = std::move(held.error);
        }
        return hold_ != nullptr;
    }
    void Release() override {
        ReleaseComPort(hold_);
        hold_ = nullptr;
    }
    bool Open() override {
        Close();
        Opening<ComPort> opened = TryOpenComPort(device_.c_str(), kBaudRate, 8, NOPARITY);
        handle_ = opened.handle;
        if (handle_ == nullptr)
            error_ = std::move(opened.error);
        return handle_ != nullptr;
    }
    void Close() override {
        if (handle_ != nullptr)
            CloseComPort(handle_);
        handle_ = nullptr;
    }
    int32_t ProbeFirmware() override { return ::ProbeFirmware(handle_); }
    int32_t CheckBootLoader() override {
        const int32_t answer = ::CheckBootLoader(handle_);
        if (answer == 1 && roundTripMs_ < 0)
            roundTripMs_ = ComLastReplyMs(handle_);
        return answer;
    }
    void EnterBootLoader() override { ::EnterBootLoader(handle_); }
    void LeaveBootLoader() override { ::LeaveBootLoader(handle_); }
    void Drain(int32_t ms) override { ComDrain(handle_, ms); }
    void Sleep(uint32_t ms) override { SleepMs(ms); }
    PortOpenError OpenError() const override { return error_; }
    std::string Device() const override { return device_; }
    HoldFacts Facts() const override { return HeldComPortFacts(hold_); }
    int32_t RoundTripMs() const override { return roundTripMs_; }
    std::string Lost() override {
        if (hold_ == nullptr || !lost_.empty())
            return lost_;
        HeldLine state = HeldComPortState(hold_);
        for (int waited = 0; state == HeldLine::HungUp && waited < kGoneWaitMs; waited += kGoneStepMs) {
            SleepMs(kGoneStepMs);
            state = HeldComPortState(hold_);
        }
        lost_ = LineLostText(name_, Device(), state);
        return lost_;
    }

private:
    std::string name_;
    std::string device_;
    SerialHold* hold_ = nullptr;
    PortHandle handle_ = nullptr;
    PortOpenError error_;
    int32_t roundTripMs_ = -1;
    std::string lost_; // once gone, the line stays gone for this write
};
} // namespace

std::unique_ptr<BoardLine> SerialBoardLine(int port, const std::string& device) {
    return std::make_unique<PortLine>(port, device);
}
