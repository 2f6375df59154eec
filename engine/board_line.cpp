#include "board_line.h"

#include "handshake.h"
#include "portmap.h"
#include "tick.h"

namespace {
constexpr uint32_t kBaudRate = 115200;

class SerialLine : public BoardLine {
public:
    explicit SerialLine(int port) : port_(port), name_("COM" + std::to_string(port)) {}
    ~SerialLine() override {
        Close();
        Release();
    }

    bool Hold() override {
        if (hold_ == nullptr)
            hold_ = HoldComPort(name_.c_str());
        if (hold_ == nullptr)
            error_ = LastPortOpenError();
        return hold_ != nullptr;
    }
    void Release() override {
        ReleaseComPort(hold_);
        hold_ = nullptr;
    }
    bool Open() override {
        Close();
        handle_ = OpenComPort(name_.c_str(), kBaudRate, 8, NOPARITY);
        if (handle_ == nullptr)
            error_ = LastPortOpenError();
        return handle_ != nullptr;
    }
    void Close() override {
        if (handle_ != nullptr)
            CloseComPort(handle_);
        handle_ = nullptr;
    }
    int32_t ProbeFirmware() override { return ::ProbeFirmware(handle_); }
    int32_t CheckBootLoader() override { return ::CheckBootLoader(handle_); }
    void EnterBootLoader() override { ::EnterBootLoader(handle_); }
    void LeaveBootLoader() override { ::LeaveBootLoader(handle_); }
    void Drain(int32_t ms) override { ComDrain(handle_, ms); }
    void Sleep(uint32_t ms) override { SleepMs(ms); }
    PortOpenError OpenError() const override { return error_; }
    std::string Device() const override { return CurrentPortMap().DevicePath(port_); }

private:
    int port_;
    std::string name_;
    SerialHold* hold_ = nullptr;
    PortHandle handle_ = nullptr;
    PortOpenError error_;
};
} // namespace

std::unique_ptr<BoardLine> SerialBoardLine(int port) {
    return std::make_unique<SerialLine>(port);
}
