@echo off
rem tune.cmd BUTTON: switches tuner 1 on and to the channel on remote-control button BUTTON.
rem Runs the tunerctl.exe beside this file, wherever the package was unpacked; give a recorder
rem this file as its channel-change command. Exit status 0: the tuner took the key; otherwise
rem that of the tunerctl.exe run that failed, whose reason is on standard error.
"%~dp0tunerctl.exe" --tuner 1 power on
if errorlevel 1 exit /b %errorlevel%
"%~dp0tunerctl.exe" --tuner 1 channel %1
exit /b %errorlevel%
