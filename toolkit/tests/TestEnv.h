// One toolkit application for the whole test process, with the test resources loaded.
#pragma once

#include <QColor>
#include <QCoreApplication>
#include <QImage>

#include <chrono>
#include <functional>

#include "toolkit/soui/Soui.h"

namespace soui_test {

// Processes events until `done` holds or `ms` passed; returns `done()`.
bool PumpUntil(const std::function<bool()>& done, int ms = 3000);
void Pump(int ms = 0);

// The colour of one pixel as #rrggbb (alpha dropped) for readable failures.
std::string Rgb(const QImage& img, int x, int y);
std::string Rgb(const QColor& c);

// Clicks the middle of a control of a host (mouse down and up).
void Click(SOUI::SHostWnd& host, SOUI::SWindow* w);
SOUI::CPoint Centre(SOUI::SWindow* w);

}  // namespace soui_test
