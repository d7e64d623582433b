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
        <source>Program should be launched with at least one argument!</source>
        <translation>Program should be launched with at least one argument!</translation>
    </message>
    <message>
        <source>Commandline arguments file doesn&apos;t exist at all!</source>
        <translation>Commandline arguments file doesn&apos;t exist at all!</translation>
    </message>
    <message>
        <source>Commandline arguments are organized abnormally!</source>
        <translation>Commandline arguments are organized abnormally!</translation>
    </message>
</context>
</TS>
