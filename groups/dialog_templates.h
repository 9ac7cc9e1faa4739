// The templates of the groups library's dialogs, in the console's look.
#pragma once

#include "ui/dialog.h"

namespace groups {

ui::DialogTemplate GroupsTemplate();  // the groups in order, and their commands
ui::DialogTemplate EditorTemplate();  // one group

}  // namespace groups
