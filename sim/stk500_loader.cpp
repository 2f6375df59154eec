#include "stk500_loader.h"

#include <cstring>

namespace kzbsim {
namespace {

// Loaded flash addresses count 16-bit words (avrdude sends words with both its
// stk500v1 and arduino types); the EEPROM's unit is the constructor's.
constexpr size_t kFlashAddressUnit = 2; // bytes per address step

const char kSignOn[] = "AVR STK";

// Answers of the get-parameter command until a set-parameter changes them.
struct ParameterDefault {
    uint8_t parameter;
    uint8_t value;
};
constexpr ParameterDefault kParameterDefaults[] = {
    {0x80, 2},    // hardware version
    {0x81, 1},    // software major
    {0x82, 18},   // software minor: 1.18 makes avrdude send 4 extended device parameters
    {0x84, 50},   // target voltage, 0.1 V
    {0x85, 50},   // reference voltage, 0.1 V
    {0x86, 1},    // oscillator prescaler
    {0x87, 1},    // oscillator compare match
    {0x89, 2},    // SCK period
    {0x90, 0x00}, // buffer size, low byte
    {0x91, 0x01}, // buffer size, high byte: 256 bytes
    {0x98, 0xFF}, // no top card
};

constexpr uint8_t kMemoryFlash = 'F';
constexpr uint8_t kMemoryEeprom = 'E';

} // namespace

const Stk500Loader::Command Stk500Loader::kCommands[] = {
    {0x30, 0, &Stk500Loader::Empty},            // get sync
    {0x31, 0, &Stk500Loader::SignOn},           // get sign-on
    {0x40, 2, &Stk500Loader::SetParameter},     // set parameter: id, value
    {0x41, 1, &Stk500Loader::GetParameter},     // get parameter: id
    {0x42, 20, &Stk500Loader::Empty},           // set device
    {0x45, 1, &Stk500Loader::Empty},            // set device extended: count (itself included), ...
    {0x50, 0, &Stk500Loader::Empty},            // enter programming mode
    {0x51, 0, &Stk500Loader::Empty},            // leave programming mode
    {0x52, 0, &Stk500Loader::ChipErase},        // chip erase
    {0x53, 0, &Stk500Loader::Empty},            // check auto-increment
    {0x55, 2, &Stk500Loader::LoadAddress},      // load address: low, high
    {0x56, 4, &Stk500Loader::Universal},        // universal: four ISP bytes
    {0x60, 2, &Stk500Loader::ProgramFlashWord}, // program flash word: low, high
    {0x61, 1, &Stk500Loader::ProgramData},      // program EEPROM byte
    {0x62, 2, &Stk500Loader::ProgramFuse},      // program fuses: low, high
    {0x63, 1, &Stk500Loader::ProgramLock},      // program lock bits
    {0x64, 3, &Stk500Loader::ProgramPage},      // program page: size high, low, memory, data
    {0x65, 3, &Stk500Loader::ProgramFuseExt},   // program fuses: low, high, extended
    {0x70, 0, &Stk500Loader::ReadFlashWord},    // read flash word
    {0x71, 0, &Stk500Loader::ReadData},         // read EEPROM byte
    {0x72, 0, &Stk500Loader::ReadFuse},         // read fuses
    {0x73, 0, &Stk500Loader::ReadLock},         // read lock bits
    {0x74, 3, &Stk500Loader::ReadPage},         // read page: size high, low, memory
    {0x75, 0, &Stk500Loader::ReadSignature},    // read signature
    {0x76, 0, &Stk500Loader::ReadCalibration},  // read oscillator calibration
    {0x77, 0, &Stk500Loader::ReadFuseExt},      // read fuses with the extended one
    {0x78, 1, &Stk500Loader::ReadCalibration},  // read oscillator calibration byte: index
};

Stk500Loader::Stk500Loader(BoardMemory& memory, size_t eepromAddressUnit)
    : memory_(memory), eepromUnit_(eepromAddressUnit) {
    Reset();
}

const Stk500Loader::Command* Stk500Loader::Find(uint8_t code) {
    for (const Command& c : kCommands)
        if (c.code == code)
            return &c;
    return nullptr;
}

void Stk500Loader::Reset() {
    DropPartialCommand();
    address_ = 0;
    parameters_.fill(0);
    for (const ParameterDefault& p : kParameterDefaults)
        parameters_[p.parameter] = p.value;
    ispPage_.fill(kErased);
}

void Stk500Loader::DropPartialCommand() {
    command_ = nullptr;
    args_.clear();
    needed_ = 0;
}

size_t Stk500Loader::ArgumentsNeeded() const {
    if (command_->code == 0x45 && !args_.empty())
        return args_[0] > 0 ? args_[0] : 1;
    if (command_->code == 0x64 && args_.size() >= 3)
        return 3 + ((static_cast<size_t>(args_[0]) << 8) | args_[1]);
    return command_->fixedArgs;
}

Stk500Loader::Event Stk500Loader::Receive(uint8_t byte, std::vector<uint8_t>& out) {
    if (command_ == nullptr) {
        if (byte == kStartFirmwareByte)
            return Event::StartFirmware;
        command_ = Find(byte); // anything else is line noise: a line feed, a stray probe byte
        return Event::None;
    }
    if (args_.size() < ArgumentsNeeded()) {
        args_.push_back(byte);
        return Event::None;
    }
    Event event = Event::None;
    if (byte == stk::kEop) {
        Execute(out);
        if (command_->code == kLeaveProgrammingMode)
            event = Event::LeftProgrammingMode;
    } else {
        out.push_back(stk::kNoSync);
    }
    DropPartialCommand();
    return event;
}

void Stk500Loader::Execute(std::vector<uint8_t>& out) {
    out.push_back(stk::kInSync);
    (this->*command_->handler)(out);
    out.push_back(stk::kOk);
}

void Stk500Loader::Empty(std::vector<uint8_t>&) {}

void Stk500Loader::SignOn(std::vector<uint8_t>& reply) {
    reply.insert(reply.end(), kSignOn, kSignOn + 7);
}

void Stk500Loader::SetParameter(std::vector<uint8_t>&) {
    parameters_[args_[0]] = args_[1];
}

void Stk500Loader::GetParameter(std::vector<uint8_t>& reply) {
    reply.push_back(parameters_[args_[0]]);
}

void Stk500Loader::ChipErase(std::vector<uint8_t>&) {
    memory_.EraseChip();
}

void Stk500Loader::LoadAddress(std::vector<uint8_t>&) {
    address_ = static_cast<uint16_t>(args_[0] | (args_[1] << 8));
}

void Stk500Loader::Universal(std::vector<uint8_t>& reply) {
    reply.push_back(RunIspInstruction(args_.data(), memory_, ispPage_));
}

void Stk500Loader::ProgramFlashWord(std::vector<uint8_t>&) {
    memory_.WriteFlash(address_ * kFlashAddressUnit, args_.data(), 2);
    ++address_;
}

void Stk500Loader::ProgramData(std::vector<uint8_t>&) {
    memory_.WriteEeprom(address_ * eepromUnit_, args_.data(), 1);
    ++address_;
}

void Stk500Loader::ProgramFuse(std::vector<uint8_t>&) {
    memory_.lowFuse = args_[0];
    memory_.highFuse = args_[1];
}

void Stk500Loader::ProgramLock(std::vector<uint8_t>&) {
    memory_.lock = args_[0];
}

void Stk500Loader::ProgramFuseExt(std::vector<uint8_t>& reply) {
    ProgramFuse(reply);
    memory_.extFuse = args_[2];
}

void Stk500Loader::ProgramPage(std::vector<uint8_t>&) {
    const uint8_t* data = args_.data() + 3;
    const size_t count = args_.size() - 3;
    if (args_[2] == kMemoryFlash)
        memory_.WriteFlash(address_ * kFlashAddressUnit, data, count);
    else if (args_[2] == kMemoryEeprom)
        memory_.WriteEeprom(address_ * eepromUnit_, data, count);
}

void Stk500Loader::ReadFlashWord(std::vector<uint8_t>& reply) {
    const size_t at = (address_ * kFlashAddressUnit) % kFlashSize;
    reply.push_back(FlashAnswer(at));
    reply.push_back(FlashAnswer(at + 1));
    ++address_;
}

uint8_t Stk500Loader::FlashAnswer(size_t at) {
    if (misreadFlashAt_ != at)
        return memory_.flash[at];
    misreadFlashAt_.reset();
    return static_cast<uint8_t>(memory_.flash[at] ^ 0x01);
}

uint8_t Stk500Loader::EepromAnswer(size_t at) {
    if (misreadAt_ != at)
        return memory_.eeprom[at];
    misreadAt_.reset();
    return static_cast<uint8_t>(memory_.eeprom[at] ^ 0x01);
}

void Stk500Loader::ReadData(std::vector<uint8_t>& reply) {
    reply.push_back(EepromAnswer((address_ * eepromUnit_) % kEepromSize));
    ++address_;
}

void Stk500Loader::ReadFuse(std::vector<uint8_t>& reply) {
    reply.push_back(memory_.lowFuse);
    reply.push_back(memory_.highFuse);
}

void Stk500Loader::ReadLock(std::vector<uint8_t>& reply) {
    reply.push_back(memory_.lock);
}

void Stk500Loader::ReadFuseExt(std::vector<uint8_t>& reply) {
    ReadFuse(reply);
    reply.push_back(memory_.extFuse);
}

void Stk500Loader::ReadPage(std::vector<uint8_t>& reply) {
    const size_t count = (static_cast<size_t>(args_[0]) << 8) | args_[1];
    if (args_[2] == kMemoryFlash) {
        const size_t start = address_ * kFlashAddressUnit;
        for (size_t i = 0; i < count; ++i)
            reply.push_back(FlashAnswer((start + i) % kFlashSize));
        return;
    }
    const size_t start = address_ * eepromUnit_;
    for (size_t i = 0; i < count; ++i)
        reply.push_back(EepromAnswer((start + i) % kEepromSize));
}

void Stk500Loader::ReadSignature(std::vector<uint8_t>& reply) {
    reply.insert(reply.end(), kSignature, kSignature + 3);
}

void Stk500Loader::ReadCalibration(std::vector<uint8_t>& reply) {
    reply.push_back(memory_.calibration);
}

} // namespace kzbsim
