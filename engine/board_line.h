// The board's serial line as the write engine uses it between avrdude's runs: the
// handshake that brings the board into its boot loader, the restart into its
// firmware, and the waits around them. The engine's own tests give it a scripted
// line; everything else the board's serial port.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "serial.h"
#include "serial_port.h"

class BoardLine {
public:
    virtual ~BoardLine() = default;
    // Takes the port for the whole write, also while avrdude has it, so that a
    // second writer is turned away. False when it cannot be had (OpenError says why).
    virtual bool Hold() = 0;
    virtual void Release() = 0;
    // Opens the port for the handshake or the restart; false when it cannot be opened.
    virtual bool Open() = 0;
    virtual void Close() = 0;
    // The handshake's steps, with the results link/handshake.h gives them.
    virtual int32_t ProbeFirmware() = 0;
    virtual int32_t CheckBootLoader() = 0;
    virtual void EnterBootLoader() = 0;
    virtual void LeaveBootLoader() = 0;
    virtual void Drain(int32_t ms) = 0;
    virtual void Sleep(uint32_t ms) = 0;
    // Why the last Hold or Open failed.
    virtual PortOpenError OpenError() const = 0;
    // The device avrdude is given after -P.
    virtual std::string Device() const = 0;
    // What the hold did to the line for the write (low latency, flow control) and
    // what the adapter is.
    virtual HoldFacts Facts() const = 0;
    // The round trip of the first boot-loader check that answered, ms; -1 before.
    virtual int32_t RoundTripMs() const = 0;
    // Empty while the held port is there; once it is gone (the adapter pulled, the
    // line hung up) what became of it, for the second line of the write's message.
    virtual std::string Lost() = 0;
};

// The serial port of COM number port (named so in messages) on device.
std::unique_ptr<BoardLine> SerialBoardLine(int port, const std::string& device);
