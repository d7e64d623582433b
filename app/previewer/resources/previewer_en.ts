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
<context>
    <name>CollapseContainerWidget</name>
    <message>
        <source>Collapse or expand</source>
        <translation>Collapse or expand</translation>
    </message>
</context>
<context>
    <name>ColorAdjustmentPanel</name>
    <message>
        <source>Color Adjustment</source>
        <translation>Color Adjustment</translation>
    </message>
    <message>
        <source>Brightness</source>
        <translation>Brightness</translation>
    </message>
    <message>
        <source>Contrast</source>
        <translation>Contrast</translation>
    </message>
    <message>
        <source>Specular</source>
        <translation>Specular</translation>
    </message>
    <message>
        <source>Shadow</source>
        <translation>Shadow</translation>
    </message>
    <message>
        <source>Saturation</source>
        <translation>Saturation</translation>
    </message>
    <message>
        <source>Temperature</source>
        <translation>Temperature</translation>
    </message>
    <message>
        <source>Tone</source>
        <translation>Tone</translation>
    </message>
    <message>
        <source>Sharpness</source>
        <translation>Sharpness</translation>
    </message>
    <message>
        <source>Undo changes</source>
        <translation>Undo changes</translation>
    </message>
    <message>
        <source>Revert changes</source>
        <translation>Revert changes</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Save</translation>
    </message>
</context>
<context>
    <name>LensSelectionPanel</name>
    <message>
        <source>Lens Selection</source>
        <translation>Lens Selection</translation>
    </message>
</context>
<context>
    <name>LogoPanel</name>
    <message>
        <source>Logo Settings</source>
        <translation>Logo Settings</translation>
    </message>
    <message>
        <source>Use nadir logo</source>
        <translation>Use nadir logo</translation>
    </message>
    <message>
        <source>DNG photos are currently not supported.</source>
        <translation>DNG photos are currently not supported.</translation>
    </message>
    <message>
        <source>Zoom</source>
        <translation>Zoom</translation>
    </message>
    <message>
        <source>Change...</source>
        <translation>Change...</translation>
    </message>
    <message>
        <source>Restore Default</source>
        <translation>Restore Default</translation>
    </message>
    <message>
        <source>Select Logo Image</source>
        <translation>Select Logo Image</translation>
    </message>
    <message>
        <source>Images (*.png *.jpg)</source>
        <translation>Images (*.png *.jpg)</translation>
    </message>
</context>
<context>
    <name>PresetPanel</name>
    <message>
        <source>Preset</source>
        <translation>Preset</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>Rename</translation>
    </message>
    <message>
        <source>Add new preset</source>
        <translation>Add new preset</translation>
    </message>
</context>
<context>
    <name>StitchEffectPanel</name>
    <message>
        <source>Stitching Effect</source>
        <translation>Stitching Effect</translation>
    </message>
    <message>
        <source>OpticalFlow Range</source>
        <translation>OpticalFlow Range</translation>
    </message>
    <message>
        <source>Template</source>
        <translation>Template</translation>
    </message>
    <message>
        <source>Restore Default</source>
        <translation>Restore Default</translation>
    </message>
</context>
</TS>
