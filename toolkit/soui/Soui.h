// The whole toolkit.
#pragma once

#include "toolkit/soui/Compositing.h"
#include "toolkit/soui/SAccessible.h"
#include "toolkit/soui/SApp.h"
#include "toolkit/soui/SControls.h"
#include "toolkit/soui/SFocus.h"
#include "toolkit/soui/SHostWnd.h"
#include "toolkit/soui/SListView.h"
#include "toolkit/soui/SRender.h"
#include "toolkit/soui/SResProvider.h"
#include "toolkit/soui/SSkin.h"
#include "toolkit/soui/SWindow.h"
#include "toolkit/soui/Win32Types.h"
