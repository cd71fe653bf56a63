#pragma once

namespace qelt {

// The command ids of the menu, the toolbar and the accelerators; each QAction carries its
// id as data.
enum CommandId : int {
    ID_LOAD_IMAGE = 32773,
    ID_KEY_SHORTCUTS = 32774,
    ID_SEGMENTATION = 32775,
    ID_OPTIONS = 32776,
    ID_SAVE_SNAPSHOT = 32778,
    ID_INPUT_BUFFER = 32779,
    ID_OUTPUT_BUFFER = 32780,
    ID_NOISE_BUFFER = 32781,
    ID_REGION_BUFFER = 32782,
    ID_EDIT_COPY = 57634,
    ID_EDIT_CUT = 57635,
    ID_EDIT_PASTE = 57637,
    ID_EDIT_UNDO = 57643,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_NEXT_PANE = 57680,
    ID_PREV_PANE = 57681,
    ID_VIEW_TOOLBAR = 59392,
    ID_VIEW_STATUS_BAR = 59393,
};

}  // namespace qelt
