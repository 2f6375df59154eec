// The simulator's end of the serial line: the master side of a pseudo-terminal
// whose slave device the client (avrdude, the writer) opens as its serial port.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace kzbsim {

class PtyPort {
public:
    PtyPort() = default;
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;
    ~PtyPort() { Hangup(); }

    // Creates the pair, sets the slave to raw 8N1 and keeps one slave descriptor
    // open here, so that the master never sees a hang-up when the client closes
    // the port; the client may open and close it as often as it likes.
    // With keepSlave false no slave stays open here (the line is set up once and
    // keeps its settings): the master then sees when no client holds the port,
    // and what is written meanwhile would wait for the next client, so the
    // owner drops it instead (ClientHolds, ForgetUnread).
    bool Open(std::string& error, bool keepSlave = true);

    // Whether a client holds the slave side now (always true with a kept slave).
    bool ClientHolds() const;

    // Throws away what was written to the port and no client has read, so the
    // next client does not get it.
    void ForgetUnread();

    const std::string& Path() const { return path_; }
    int Fd() const { return master_; }
    bool IsOpen() const { return master_ >= 0; }

    // Takes what is queued, without waiting: the count, 0 when nothing is there,
    // -1 when the line is gone.
    ssize_t ReadSome(uint8_t* buffer, size_t size);

    // Writes all bytes, waiting for room up to a second in all; what still does
    // not fit is dropped, as a line with no listener loses it.
    void WriteAll(const uint8_t* bytes, size_t count);

    // Closes both descriptors: the client's reads and writes fail from now on.
    void Hangup();

private:
    int master_ = -1;
    int keptSlave_ = -1;
    std::string path_;
};

// Makes link a symbolic link to target (the port's path), replacing a link left by
// a run that was killed. False, with the reason, when it cannot be made.
bool MakeLink(const std::string& link, const std::string& target, std::string& error);
// Removes the link, if it still is one.
void RemoveLink(const std::string& link);

} // namespace kzbsim
