// The text, file and title helpers under their old common name, for units that still include
// it; a unit includes text.h, files.h or title_box.h for what it uses.
#pragma once

#include "files.h"
#include "text.h"
#include "title_box.h"
