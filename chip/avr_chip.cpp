#include "avr_chip.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

extern "C" {
#include <avr_eeprom.h>
#include <avr_flash.h>
#include <avr_uart.h>
#include <sim_avr.h>
#include <sim_io.h>
#include <sim_regbit.h>
}

namespace kzbchip {
namespace {

// The emulator's messages (UART set-up, page writes) would mix with the port's
// line on standard output: only its errors go out, on standard error.
void QuietLogger(avr_t*, const int level, const char* format, va_list ap) {
    if (level > LOG_ERROR)
        return;
    std::fputs("kzb-board-chip: simavr: ", stderr);
    std::vfprintf(stderr, format, ap);
}

avr_io_t* FindIo(avr_t* avr, const char* kind) {
    for (avr_io_t* io = avr->io_port; io != nullptr; io = io->next)
        if (io->kind != nullptr && std::strcmp(io->kind, kind) == 0)
            return io;
    return nullptr;
}

// The emulator's own idle sleep waits in real time; the session paces the chip.
void NoSleep(avr_t*, avr_cycle_count_t) {}

} // namespace

AvrChip* AvrChip::flashOwner_ = nullptr;

AvrChip::~AvrChip() {
    if (flashOwner_ == this)
        flashOwner_ = nullptr;
    if (avr_ != nullptr) {
        avr_terminate(avr_);
        std::free(avr_);
    }
}

uint64_t AvrChip::NsToCycles(uint64_t ns) const {
    return ns * kClockHz / 1000000000u;
}

bool AvrChip::Create(const std::vector<uint8_t>& bootLoader, bool instantNvm, std::string& error) {
    if (bootLoader.empty() || bootLoader.size() > kFlashSize - kBootStart) {
        error = "the boot loader does not fit the boot section";
        return false;
    }
    bootLoader_ = bootLoader;
    instant_ = instantNvm;
    avr_global_logger_set(QuietLogger);
    avr_ = avr_make_mcu_by_name("atmega128");
    if (avr_ == nullptr || avr_init(avr_) != 0) {
        error = "simavr has no ATmega128";
        return false;
    }
    avr_->frequency = kClockHz;
    avr_->log = LOG_ERROR;
    avr_->sleep = NoSleep;
    avr_->codeend = avr_->flashend; // the boot loader writes the application itself
    avr_->reset_pc = kBootStart;    // BOOTRST

    // UART0: no console printing, no real-time sleeps while the firmware polls.
    uint32_t flags = 0;
    avr_ioctl(avr_, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
    uart_ = avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ('0'), 0);
    for (avr_io_t* io = avr_->io_port; io != nullptr; io = io->next)
        if (io->kind != nullptr && std::strcmp(io->kind, "uart") == 0 &&
            reinterpret_cast<avr_uart_t*>(io)->name == '0')
            uart0_ = reinterpret_cast<avr_uart_t*>(io);
    if (uart_ == nullptr || uart0_ == nullptr) {
        error = "simavr's ATmega128 has no UART0";
        return false;
    }
    avr_irq_register_notify(uart_ + UART_IRQ_OUTPUT, OnUartOutput, this);
    auto& baud = avr_->io[AVR_DATA_TO_IO(uart0_->ubrrl.reg)].w;
    baudWrite_ = baud.c;
    baudParam_ = baud.param;
    baud.c = OnBaudWrite;
    baud.param = this;

    auto* eeprom = reinterpret_cast<avr_eeprom_t*>(FindIo(avr_, "eeprom"));
    flashIo_ = FindIo(avr_, "flash");
    if (eeprom == nullptr || flashIo_ == nullptr || eeprom->size != kEepromSize) {
        error = "simavr's ATmega128 lacks its EEPROM or self-programming";
        return false;
    }
    eeprom_ = eeprom->eeprom;
    eecr_ = eeprom->r_eecr;
    eewe_ = static_cast<uint8_t>(eeprom->eepe.mask << eeprom->eepe.bit);
    eemwe_ = static_cast<uint8_t>(eeprom->eempe.mask << eeprom->eempe.bit);
    auto& slot = avr_->io[AVR_DATA_TO_IO(eecr_)].w;
    eepromWrite_ = slot.c;
    eepromParam_ = slot.param;
    slot.c = OnEepromControl;
    slot.param = this;
    spmcsr_ = reinterpret_cast<avr_flash_t*>(flashIo_)->r_spm;
    flashIoctl_ = flashIo_->ioctl;
    flashIo_->ioctl = OnFlashIoctl;
    flashOwner_ = this;

    PlaceBootLoader();
    PowerOn();
    return true;
}

uint8_t* AvrChip::Flash() {
    return avr_->flash;
}

uint8_t* AvrChip::Eeprom() {
    return eeprom_;
}

void AvrChip::PlaceBootLoader() {
    std::fill(avr_->flash + kBootStart, avr_->flash + kFlashSize, 0xFF);
    std::copy(bootLoader_.begin(), bootLoader_.end(), avr_->flash + kBootStart);
}

void AvrChip::PowerOn() {
    avr_reset(avr_);
    avr_->data[avr_->reset_flags.porf.reg] = 0;
    avr_regbit_set(avr_, avr_->reset_flags.porf);
    avr_->pc = kBootStart;
    output_.clear();
    // A write in progress at the power cut ends with the power.
    eepromBusy_ = flashBusy_ = false;
    avr_cycle_timer_cancel(avr_, EndEepromBusy, this);
    avr_cycle_timer_cancel(avr_, EndFlashBusy, this);
}

uint64_t AvrChip::Cycle() const {
    return avr_->cycle;
}

bool AvrChip::RunUntil(uint64_t cycle) {
    while (avr_->cycle < cycle) {
        const int state = avr_run(avr_);
        if (state == cpu_Done || state == cpu_Crashed)
            return false;
    }
    return true;
}

bool AvrChip::Receive(uint8_t byte) {
    // The emulator's receive buffer holds 63 bytes (a ring of 64).
    const uart_fifo_t& f = uart0_->input;
    if (((f.write + 1) & (uart_fifo_fifo_size - 1)) == f.read)
        return false;
    avr_raise_irq(uart_ + UART_IRQ_INPUT, byte);
    return true;
}

// UBRR0L: the emulator counts a parity bit into every frame, parity or not (11
// bits for 8N1); the frame is made 10 bits again, so that the line's rate holds.
void AvrChip::OnBaudWrite(avr_t* avr, uint16_t addr, uint8_t v, void* param) {
    auto* self = static_cast<AvrChip*>(param);
    self->baudWrite_(avr, addr, v, self->baudParam_);
    avr_uart_t* uart = self->uart0_;
    const uint32_t ubrr = avr->data[uart->ubrrl.reg] | ((avr->data[uart->ubrrh.reg] & 0x0F) << 8);
    const uint64_t bit = (ubrr + 1) * (avr_regbit_get(avr, uart->u2x) ? 8u : 16u);
    constexpr uint8_t kParityBits = 0x30; // UPMn1:0 in UCSRnC
    if (uart->cycles_per_byte > bit && (avr->data[uart->r_ucsrc] & kParityBits) == 0)
        uart->cycles_per_byte -= bit;
}

std::vector<uint8_t> AvrChip::TakeOutput() {
    std::vector<uint8_t> bytes;
    bytes.swap(output_);
    return bytes;
}

void AvrChip::OnUartOutput(avr_irq_t*, uint32_t value, void* param) {
    static_cast<AvrChip*>(param)->output_.push_back(static_cast<uint8_t>(value));
}

// EECR: the emulator stores the byte and clears EEWE at once; EEWE is set again
// here and stays set for the byte's programming time, as the firmware polls it.
void AvrChip::OnEepromControl(avr_t* avr, uint16_t addr, uint8_t v, void* param) {
    auto* self = static_cast<AvrChip*>(param);
    const bool starts = (avr->data[self->eecr_] & self->eemwe_) != 0 && (v & self->eewe_) != 0;
    auto* eeprom = reinterpret_cast<avr_eeprom_t*>(self->eepromParam_);
    const size_t address =
        (avr->data[eeprom->r_eearl] | (eeprom->r_eearh != 0 ? avr->data[eeprom->r_eearh] << 8 : 0)) %
        kEepromSize;
    self->eepromWrite_(avr, addr, v, self->eepromParam_);
    if (starts) {
        ++self->counts_.eepromWrites;
        if (self->onEepromChange)
            self->onEepromChange(address, 1);
        if (!self->instant_) {
            self->eepromBusy_ = true;
            avr_cycle_timer_cancel(avr, EndEepromBusy, self);
            avr_cycle_timer_register(avr, self->NsToCycles(kEepromWriteNs), EndEepromBusy, self);
        }
    }
    if (self->eepromBusy_)
        avr->data[self->eecr_] |= self->eewe_;
}

uint64_t AvrChip::EndEepromBusy(avr_t* avr, uint64_t, void* param) {
    auto* self = static_cast<AvrChip*>(param);
    self->eepromBusy_ = false;
    avr->data[self->eecr_] &= static_cast<uint8_t>(~self->eewe_);
    return 0;
}

// SPM: the emulator erases or writes the page at once and clears SPMEN; SPMEN is
// set again here for the page's programming time, as the boot loader polls it.
int AvrChip::OnFlashIoctl(avr_io_t* io, uint32_t ctl, void* param) {
    avr_t* avr = io->avr;
    AvrChip* self = flashOwner_;
    if (self == nullptr || self->flashIo_ != io)
        return -1;
    if (ctl != AVR_IOCTL_FLASH_SPM)
        return self->flashIoctl_(io, ctl, param);
    auto* flash = reinterpret_cast<avr_flash_t*>(io);
    const bool enabled = avr_regbit_get(avr, flash->selfprgen) != 0;
    const bool erase = enabled && avr_regbit_get(avr, flash->pgers) != 0;
    const bool write = enabled && avr_regbit_get(avr, flash->pgwrt) != 0;
    uint32_t z = avr->data[R_ZL] | (avr->data[R_ZH] << 8);
    if (avr->rampz != 0)
        z |= static_cast<uint32_t>(avr->data[avr->rampz]) << 16;
    const size_t page = (z % kFlashSize) & ~(kFlashPage - 1);
    const int result = self->flashIoctl_(io, ctl, param);
    if (erase || write) {
        ++(erase ? self->counts_.pageErases : self->counts_.pageWrites);
        if (self->onFlashChange)
            self->onFlashChange(page, kFlashPage);
        if (!self->instant_) {
            self->flashBusy_ = true;
            avr_regbit_set(avr, flash->selfprgen);
            avr_cycle_timer_register(avr, self->NsToCycles(erase ? kPageEraseNs : kPageWriteNs), EndFlashBusy,
                                     self);
        }
    }
    return result;
}

uint64_t AvrChip::EndFlashBusy(avr_t* avr, uint64_t, void* param) {
    auto* self = static_cast<AvrChip*>(param);
    self->flashBusy_ = false;
    avr_regbit_clear(avr, reinterpret_cast<avr_flash_t*>(self->flashIo_)->selfprgen);
    return 0;
}

} // namespace kzbchip
