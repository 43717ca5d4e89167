/*
 * Gives the caption for a tree action from a fixed table in a switch. The switch has no default,
 * so a compiler that checks enum switches can point out an action added without a caption.
 */
#include "host/view_host.h"

namespace tv {

QString TreeActionCaption(TreeAction action) {
  switch (action) {
    case TreeAction::Refresh: return QStringLiteral("Refresh");
    case TreeAction::SaveObjectToFile: return QStringLiteral("Save object to file");
    case TreeAction::SaveObjectToFlash: return QStringLiteral("Save object to FLASH");
    case TreeAction::ViewObject: return QStringLiteral("View object");
    case TreeAction::ViewAsPso: return QStringLiteral("View as PSO");
    case TreeAction::DeleteObject: return QStringLiteral("Delete object");
    case TreeAction::RunProcess: return QStringLiteral("Run process");
    case TreeAction::CreateSuspended: return QStringLiteral("Create suspended");
    case TreeAction::StopProcess: return QStringLiteral("Stop process");
    case TreeAction::KillProcess: return QStringLiteral("Kill process");
    case TreeAction::DebugProcess: return QStringLiteral("Debug process");
    case TreeAction::PassParameter: return QStringLiteral("Pass parameter");
    case TreeAction::SaveSnapshot: return QStringLiteral("Save snapshot...");
    case TreeAction::OpenSnapshot: return QStringLiteral("Open snapshot...");
  }
  // A value that matches no case ends here and gives a null QString, for which isEmpty() is true.
  return {};
}

}  // namespace tv
