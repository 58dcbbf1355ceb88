#pragma once
// Sets every bound control from the register image of the main window. Controls
// whose shown state changes run their handlers, which write their registers;
// lists never write here.
void RefreshControls();
