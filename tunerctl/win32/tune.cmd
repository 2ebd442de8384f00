@echo off
rem tune.cmd BUTTON: switches the tuner at port TUNER on and to the channel on remote-control
rem button BUTTON. Set TUNER to the tuner's port as "tunerctl list" shows it: the tuner plugged
rem in there and no other, so that another tuner's loose cable cannot turn this recording into
rem that tuner's. Runs the tunerctl.exe beside this file, wherever the package was unpacked;
rem give a recorder this file as its channel-change command. tunerctl checks the button before
rem it touches the tuner. Exit status 0: the tuner took the key; 4: no tuner is plugged in at
rem TUNER (nothing was sent); otherwise tunerctl's, whose reason is on standard error.
set TUNER=COM11
"%~dp0tunerctl.exe" --tuner %TUNER% tune %1
exit /b %errorlevel%
