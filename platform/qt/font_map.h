// Fonts of the window layer (internal to platform/qt: includes Qt).
#pragma once
#include <QFont>
#include <QStringList>
#include <string_view>

#include "dialog_units.h"

// The installed families that stand for a face name the templates and settings
// files use ("MS UI Gothic", "Tahoma"...), best first; unknown names stand for themselves, followed by the fallbacks.
QStringList FamiliesForFace(std::string_view face);

// The dialog font: face and size in points as a template gives them, at the screen's
// logical resolution (96 dpi unless the desktop says otherwise).
QFont DialogFont(std::string_view face, int pointSize);

BaseUnits MeasureBaseUnits(const QFont& font);

// A font as settings and templates describe it: height > 0 is the
// cell height (ascent + descent), height < 0 the character (em) height, 0 the
// default; width is the average character width (0: the face's own); weight
// 100..900 (0: normal); an empty face lets the mapping choose.
QFont LogicalFont(int height, int width, int weight, std::string_view face);
