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
        <source>Commandline arguments are organized abnormally!</source>
        <translation>命令行参数格式不正确！</translation>
    </message>
</context>
<context>
    <name>PlayerWindow</name>
    <message>
        <source>Play or pause</source>
        <translation>播放或暂停</translation>
    </message>
    <message>
        <source>Fullscreen</source>
        <translation>全屏</translation>
    </message>
    <message>
        <source>Failed to initialize player: %1.</source>
        <translation>播放器初始化失败：%1。</translation>
    </message>
    <message>
        <source>Failed to play video: %1.</source>
        <translation>视频播放失败：%1。</translation>
    </message>
</context>
</TS>
