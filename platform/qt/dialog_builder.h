// Creating the widgets of a dialog template (internal to platform/qt: includes Qt).
#pragma once
#include "dialog_template.h"
#include "dialog_units.h"

class QWidget;

// Creates the control as a child of parent: placed in pixels by the base units,
// styled, shown or hidden as the template says. The widget carries the control's id
// in its property "kzbId".
QWidget* CreateControl(const ControlTemplate& control, QWidget* parent, const BaseUnits& base);

// The control id of a widget made by CreateControl, or of the nearest such ancestor;
// 0 for none.
int ControlIdOf(const QWidget* widget);
