// An application icon: one artwork in several sizes, loaded from the resource set
// by id. Copies share the images.
#pragma once
#include <memory>

class QIcon;

class Icon {
public:
    Icon();
    // An icon with no images when the id is unknown.
    static Icon Load(int resourceId);

    const QIcon& Get() const;

private:
    std::shared_ptr<const QIcon> icon_;
};
