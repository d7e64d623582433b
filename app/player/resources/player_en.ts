<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>QObject</name>
    <message>
        <source>Error</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>Commandline arguments are organized abnormally!</source>
        <translation>Commandline arguments are organized abnormally!</translation>
    </message>
</context>
<context>
    <name>PlayerWindow</name>
    <message>
        <source>Play or pause</source>
        <translation>Play or pause</translation>
    </message>
    <message>
        <source>Fullscreen</source>
        <translation>Fullscreen</translation>
    </message>
    <message>
        <source>Failed to initialize player: %1.</source>
        <translation>Failed to initialize player: %1.</translation>
    </message>
    <message>
        <source>Failed to play video: %1.</source>
        <translation>Failed to play video: %1.</translation>
    </message>
</context>
</TS>
