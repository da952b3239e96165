@echo off
rem A stand-in for a project's Gradle wrapper on Windows, for tests. Like the
rem real gradlew.bat it hands all of its arguments (%*) to a program, here the
rem recorder named by MIVRA_STANDIN_RECORDER, which logs them and writes the
rem APK that assembleRelease / assembleDebug would (RECORD_ARGS_ASSEMBLE).
setlocal
"%MIVRA_STANDIN_RECORDER%" %*
exit /b %ERRORLEVEL%
