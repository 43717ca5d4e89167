// The main window with every feature on a fresh shared simulated target,
// shown at a given size, as the widget tests of the features open it.
#pragma once

#include <QTreeWidget>
#include <memory>
#include <string>

#include "link/clock.h"
#include "sim/sim_channel.h"
#include "window/features.h"
#include "window/gui_test_util.h"
#include "window/main_window.h"

namespace tv::test {

// The main window without a device, its supervisor's timer stopped (the
// tests run it by hand).
inline std::unique_ptr<TMainForm> OpenIdleWindow(const std::string& settingsFile) {
  MainFormOptions o;
  o.settingsFile = settingsFile;
  auto form = std::make_unique<TMainForm>(o);
  form->mainTimer()->stop();
  return form;
}

inline Features OpenOnSim(std::unique_ptr<TMainForm>& form, std::shared_ptr<sim::Target>& target,
                          const std::string& settingsFile, int width, int height) {
  sim::resetSharedTargets();
  target = sim::sharedTarget("sim");
  MainFormOptions o;
  o.settingsFile = settingsFile;
  o.device = "sim";
  form = std::make_unique<TMainForm>(o);
  const Features features = InstallFeatures(*form);
  form->resize(width, height);
  form->show();
  return features;
}

// The next reply to `word` after `after` whole ones comes cut short; the
// target's clock turns virtual, so the bytes lost time out at once.
inline void CutReplyShort(sim::Target& target, const std::string& word, unsigned after) {
  target.setClock(std::make_shared<VirtualClock>());
  sim::Fault fault;
  fault.kind = sim::FaultKind::Truncate;
  fault.keep = 5;
  fault.word = word;
  fault.after = after;
  target.injectFault(fault);
}

// The supervisor has connected and built the branches of the three CPUs. Its
// steps are taken here, one after the other, rather than waited for at the
// main timer's pace (half a second a step, in wall time).
inline bool ConnectedToSim(TMainForm& form) {
  return waitFor([&] {
    if (form.tree()->topLevelItemCount() == 3) return true;
    form.MainTimerTimer();
    return form.tree()->topLevelItemCount() == 3;
  });
}

}  // namespace tv::test
