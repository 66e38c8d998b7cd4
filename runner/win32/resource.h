// Identifiers of the program's resources.
#pragma once

#define IDI_APP_ICON 101
