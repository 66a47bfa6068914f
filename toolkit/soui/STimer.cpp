#include "toolkit/soui/STimer.h"

#include <QTimer>

namespace SOUI {

STimer::STimer(std::function<void()> onTimeout) : timer_(new QTimer), firing_(std::make_shared<int>(0)) {
  // The slot's captures live until its call returns, even when the handler disconnects it.
  QObject::connect(timer_, &QTimer::timeout, timer_, [firing = firing_, fn = std::move(onTimeout)] {
    ++*firing;
    fn();
    --*firing;
  });
}

STimer::~STimer() {
  timer_->stop();
  QObject::disconnect(timer_, &QTimer::timeout, nullptr, nullptr);
  if (*firing_ > 0) timer_->deleteLater();
  else delete timer_;
}

void STimer::Start(int periodMs) { timer_->start(periodMs); }

void STimer::Stop() { timer_->stop(); }

int STimer::PeriodMs() const { return timer_->isActive() ? timer_->interval() : 0; }

}  // namespace SOUI
