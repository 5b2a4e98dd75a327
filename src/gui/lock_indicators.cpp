#include "gui/lock_indicators.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>
#include <optional>

namespace kelta {

namespace {

struct LockState {
  bool caps = false;
  bool num = false;
};

// The keyboard's own indicator lights, when the platform lets us read them (at the end).
std::optional<LockState> systemLockState();

QLabel* addPane(QStatusBar* bar, const QString& widest) {
  auto* pane = new QLabel(bar);
  pane->setAlignment(Qt::AlignCenter);
  pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  // The pane keeps its width when its text goes, as indicator panes do.
  pane->setMinimumWidth(pane->fontMetrics().horizontalAdvance(widest) + 12);
  bar->addPermanentWidget(pane);
  return pane;
}

}  // namespace

LockIndicators::LockIndicators(QStatusBar* bar)
    : QObject(bar), capsPane_(addPane(bar, "CAP")), numPane_(addPane(bar, "NUM")) {
  qApp->installEventFilter(this);
  refresh();
}

LockIndicators::~LockIndicators() {
  if (qApp) qApp->removeEventFilter(this);
}

void LockIndicators::refresh() {
  if (const auto state = systemLockState()) {
    caps_ = state->caps;
    num_ = state->num;
  }
  show();
}

void LockIndicators::show() {
  capsPane_->setText(caps_ ? "CAP" : "");
  numPane_->setText(num_ ? "NUM" : "");
}

bool LockIndicators::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress: {
      auto* key = static_cast<QKeyEvent*>(event);
      // A key reaches its top-level window once, and then each widget it is passed on to.
      if (!watched->isWindowType() || key->isAutoRepeat()) break;
      if (systemLockState()) {
        // The light changes after the key has been handled.
        QTimer::singleShot(0, this, &LockIndicators::refresh);
        break;
      }
      if (key->key() == Qt::Key_CapsLock) caps_ = !caps_;
      if (key->key() == Qt::Key_NumLock) num_ = !num_;
      show();
      break;
    }
    case QEvent::ApplicationActivate:
      // The locks may have changed in another program.
      refresh();
      break;
    default: break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace kelta

// Xlib last: its macros (KeyPress, None, Bool) would clash with Qt's names above.
#if KELTA_HAVE_X11
#include <QtGui/qguiapplication_platform.h>
#include <X11/XKBlib.h>
#endif

namespace kelta {
namespace {

std::optional<LockState> systemLockState() {
#if KELTA_HAVE_X11 && QT_CONFIG(xcb)
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  Display* display = x11 ? x11->display() : nullptr;
  if (!display) return std::nullopt;
  auto lit = [display](const char* name) -> std::optional<bool> {
    const Atom atom = XInternAtom(display, name, True);
    if (atom == None) return std::nullopt;
    Bool on = False;
    if (!XkbGetNamedIndicator(display, atom, nullptr, &on, nullptr, nullptr)) return std::nullopt;
    return on == True;
  };
  const std::optional<bool> caps = lit("Caps Lock");
  const std::optional<bool> num = lit("Num Lock");
  if (!caps || !num) return std::nullopt;
  return LockState{*caps, *num};
#else
  return std::nullopt;
#endif
}

}  // namespace
}  // namespace kelta
