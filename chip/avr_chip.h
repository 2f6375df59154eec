// The emulated ATmega128 (simavr): boot loader at the boot vector, UART0 as the
// board's serial line, and the datasheet's programming times for the EEPROM and
// the flash, which the emulator itself completes at once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct avr_t;
struct avr_io_t;
struct avr_irq_t;
struct avr_uart_t;

namespace kzbchip {

constexpr uint32_t kClockHz = 14745600; // 115200 baud with UBRR 7, no error
constexpr size_t kFlashSize = 128 * 1024;
constexpr size_t kEepromSize = 4 * 1024;
constexpr uint32_t kBootStart = 0x1F000; // 4 KiB boot section (BOOTSZ 01), byte address
constexpr size_t kFlashPage = 256;
constexpr uint64_t kByteCycles = kClockHz / 11520; // 10 bits at 115200 baud: 1280 cycles
// Datasheet programming times: an EEPROM byte, a flash page erase, a page write.
constexpr uint64_t kEepromWriteNs = 8500000;
constexpr uint64_t kPageEraseNs = 4500000;
constexpr uint64_t kPageWriteNs = 4500000;

struct NvmCounts {
    uint64_t eepromWrites = 0; // bytes
    uint64_t pageErases = 0;
    uint64_t pageWrites = 0;
};

class AvrChip {
public:
    AvrChip() = default;
    AvrChip(const AvrChip&) = delete;
    AvrChip& operator=(const AvrChip&) = delete;
    ~AvrChip();

    // Makes the chip with the boot loader in place. instantNvm: the EEPROM and
    // the flash are written in no time (as the emulator does by itself).
    bool Create(const std::vector<uint8_t>& bootLoader, bool instantNvm, std::string& error);

    // The memories, to load before the first run and to dump at any time. The
    // boot section always holds the boot loader: PlaceBootLoader puts it back.
    uint8_t* Flash();
    uint8_t* Eeprom();
    void PlaceBootLoader();

    // Power-on reset: the chip starts at the boot vector with PORF set.
    void PowerOn();

    uint64_t Cycle() const;
    // Runs until the chip's clock reaches the cycle. False once the core has
    // stopped (it crashed); it stays stopped until the next PowerOn.
    bool RunUntil(uint64_t cycle);
    // The serial line: a byte from the line into UART0's receive buffer (false
    // when it has no room), and what UART0 sent since the last call.
    bool Receive(uint8_t byte);
    std::vector<uint8_t> TakeOutput();

    const NvmCounts& Counts() const { return counts_; }

    // Called after every EEPROM byte write and flash page erase or write, with
    // the byte address and the length of the memory that changed.
    std::function<void(size_t address, size_t length)> onEepromChange, onFlashChange;

private:
    static void OnUartOutput(avr_irq_t* irq, uint32_t value, void* param);
    static void OnBaudWrite(avr_t* avr, uint16_t addr, uint8_t v, void* param);
    static void OnEepromControl(avr_t* avr, uint16_t addr, uint8_t v, void* param);
    static int OnFlashIoctl(avr_io_t* io, uint32_t ctl, void* param);
    static uint64_t EndEepromBusy(avr_t* avr, uint64_t when, void* param);
    static uint64_t EndFlashBusy(avr_t* avr, uint64_t when, void* param);
    uint64_t NsToCycles(uint64_t ns) const;

    avr_t* avr_ = nullptr;
    avr_irq_t* uart_ = nullptr; // UART0's IRQs
    avr_uart_t* uart0_ = nullptr;
    std::vector<uint8_t> bootLoader_;
    std::vector<uint8_t> output_;
    bool instant_ = false;
    NvmCounts counts_;

    // The emulator's own EEPROM control handler and flash ioctl, which these
    // wrap to keep EEWE and SPMEN set for the programming time.
    void (*eepromWrite_)(avr_t*, uint16_t, uint8_t, void*) = nullptr;
    void* eepromParam_ = nullptr;
    void (*baudWrite_)(avr_t*, uint16_t, uint8_t, void*) = nullptr;
    void* baudParam_ = nullptr;
    uint16_t eecr_ = 0;
    uint8_t eewe_ = 0, eemwe_ = 0; // bit masks
    uint8_t* eeprom_ = nullptr;
    bool eepromBusy_ = false;
    // The flash module's ioctl has no parameter of its own: one chip per process.
    static AvrChip* flashOwner_;
    avr_io_t* flashIo_ = nullptr;
    int (*flashIoctl_)(avr_io_t*, uint32_t, void*) = nullptr;
    uint16_t spmcsr_ = 0;
    bool flashBusy_ = false;
};

} // namespace kzbchip
