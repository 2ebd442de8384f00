// The eight functions ostrin calls in the device-control library kivactl: imported by the 32-bit
// ostrin.dll, bound by name at run time by the 64-bit one and by its helper program
// (win32/KivactlBinding.cpp). All return 0 for success and use the C calling convention, the
// caller removing the arguments: the default of every compiler the project builds with, which
// KIVACTL_CALL leaves in place (it marks where kivactl's convention is meant).
#pragma once

#define KIVACTL_CALL

extern "C" {

// Writes the number of attached tuners to *count.
int KIVACTL_CALL DevCtrl_GetEnumDevice(int* count);

// Chooses the device that the next KivaDevCtrl_Initialize opens.
int KIVACTL_CALL DevCtrl_SetGetEnumDevice(int index);

// Opens the chosen device: 0, -2 for the distinguished failure, anything else another failure.
int KIVACTL_CALL KivaDevCtrl_Initialize();

// Closes the device again.
int KIVACTL_CALL KivaDevCtrl_Uninitialize();

// Switches the tuner's STi7710 chip on or off. `unit` is always 0.
int KIVACTL_CALL KivaDevCtrl_SetSTi7710Power(int unit, int on);

// Injects one remote-control key. `unit` is always 0.
int KIVACTL_CALL KivaDevCtrl_SendRemoteCommand(int unit, unsigned short key);

// Reads three status bytes; in the first, bit 0x80 is powered and bit 0x40 signal locked.
// `unit` is always 0.
int KIVACTL_CALL KivaDevCtrl_GetStatus(int unit, unsigned char* status, unsigned char* second,
                                       unsigned char* third);

// The byte pipe: direction 1 sends `length` bytes of `buffer`, direction 0 receives into it.
// *transferred gives the number of bytes moved; a receive never brings more than 128 bytes.
int KIVACTL_CALL KivaDevCtrl_AccessFlashROM(int direction, char* buffer, int length, int fourth,
                                            unsigned* transferred);

}  // extern "C"
