@echo off
rem tune.cmd BUTTON: switches tuner 1 on and to the channel on remote-control button BUTTON.
rem Runs the tunerctl.exe beside this file, wherever the package was unpacked; give a recorder
rem this file as its channel-change command. tunerctl checks the button before it touches the
rem tuner. Exit status 0: the tuner took the key; otherwise tunerctl's, whose reason is on
rem standard error.
"%~dp0tunerctl.exe" --tuner 1 tune %1
exit /b %errorlevel%
