/*
 * Turns a job's PassError into the program's exit status, so None gives 0 and Connect gives 5.
 */
#include "exit_status.h"

#include "write_job.h"

int ExitStatusOf(PassError error) {
    switch (error) {
    case PassError::None:
        return kExitOk;
    case PassError::Settings:
        return kExitUsage;
    case PassError::File:
        return kExitFile;
    case PassError::PortOpen:
        return kExitPort;
    case PassError::Connect:
        return kExitConnect;
    case PassError::Programmer:
        return kExitProgrammer;
    case PassError::Differs:
        return kExitDiffers;
    case PassError::SerialNumber:
        return kExitRecordsUnreachable;
    }
    // A value that none of the cases names still ends as a failure, 6.
    return kExitProgrammer;
}
