<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>QObject</name>
    <message>
        <source>Error</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>Program should be launched with at least one argument!</source>
        <translation>程序启动时至少需要一个参数！</translation>
    </message>
    <message>
        <source>Commandline arguments file doesn&apos;t exist at all!</source>
        <translation>命令行参数文件不存在！</translation>
    </message>
    <message>
        <source>Commandline arguments are organized abnormally!</source>
        <translation>命令行参数格式异常！</translation>
    </message>
</context>
</TS>
