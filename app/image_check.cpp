#include "image_check.h"

#include <cstdlib>

#include "msgbox.h"

void CheckImageFiles(const WriterSettings& settings) {
    if (const auto problem = FirstBadImage(settings)) {
        MessageBox(ImageErrorText(problem->name, problem->reason), "Error!!");
        std::exit(-1);
    }
}
