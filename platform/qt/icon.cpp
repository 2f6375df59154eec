#include "icon.h"

#include <QIcon>

#include "icons.h"

// Starts with an empty QIcon, not a null pointer, so IsNull and Get can dereference it.
Icon::Icon() : icon_(std::make_shared<QIcon>()) {}

Icon Icon::Load(int resourceId) {
    auto icon = std::make_shared<QIcon>();
    for (const IconImage& image : FindIcon(resourceId))
        icon->addFile(QString::fromUtf8(image.path), QSize(image.size, image.size));
    Icon result;
    result.icon_ = std::move(icon);
    return result;
}

const QIcon& Icon::Get() const {
    return *icon_;
}
