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
<context>
    <name>previewerWindow</name>
    <message>
        <source>Preview</source>
        <translation>Preview</translation>
    </message>
    <message>
        <source>00:00:00</source>
        <translation>00:00:00</translation>
    </message>
    <message>
        <source>/</source>
        <translation>/</translation>
    </message>
    <message>
        <source>Zenith Optimization:</source>
        <translation>Zenith Optimization:</translation>
    </message>
    <message>
        <source>switch on/off zenith optimization</source>
        <translation>switch on/off zenith optimization</translation>
    </message>
    <message>
        <source>undo changes</source>
        <translation>undo changes</translation>
    </message>
    <message>
        <source>revert changes</source>
        <translation>revert changes</translation>
    </message>
    <message>
        <source>Drag frames to adjust rotation angles</source>
        <translation>Drag frames to adjust rotation angles</translation>
    </message>
    <message>
        <source>Panoramic projection modes</source>
        <translation>Panoramic projection modes</translation>
    </message>
    <message>
        <source>Enter/quit Fullscreen</source>
        <translation>Enter/quit Fullscreen</translation>
    </message>
    <message>
        <source>Current Frame:</source>
        <translation>Current Frame:</translation>
    </message>
    <message>
        <source>00:00:00.00</source>
        <translation>00:00:00.00</translation>
    </message>
    <message>
        <source>Current Reference Frame:</source>
        <translation>Current Reference Frame:</translation>
    </message>
    <message>
        <source>Set As Reference Frame</source>
        <translation>Set As Reference Frame</translation>
    </message>
    <message>
        <source>The content exported will be based on the stitching effect of the reference frame, please drag the slider to select the frame of the best effect.</source>
        <translation>The content exported will be based on the stitching effect of the reference frame, please drag the slider to select the frame of the best effect.</translation>
    </message>
    <message>
        <source>Save And Apply</source>
        <translation>Save And Apply</translation>
    </message>
</context>
<context>
    <name>PreviewerWindow</name>
    <message>
        <source>Default</source>
        <translation>Default</translation>
    </message>
    <message>
        <source>Flat</source>
        <translation>Flat</translation>
    </message>
    <message>
        <source>Natural View</source>
        <translation>Natural View</translation>
    </message>
    <message>
        <source>Crystall Ball</source>
        <translation>Crystall Ball</translation>
    </message>
    <message>
        <source>Tiny Planet</source>
        <translation>Tiny Planet</translation>
    </message>
    <message>
        <source>Color adjustment is not supported for DNG file</source>
        <translation>Color adjustment is not supported for DNG file</translation>
    </message>
    <message>
        <source>Color adjustment is not supported for 10bit videos</source>
        <translation>Color adjustment is not supported for 10bit videos</translation>
    </message>
    <message>
        <source>Stitch thread failed: %1</source>
        <translation>Stitch thread failed: %1</translation>
    </message>
    <message>
        <source>If you are shooting videos/photos for google street view,please don&apos;t click gyroscopic stabilization or drag to change the image&apos;s central view.</source>
        <translation>If you are shooting videos/photos for google street view,please don&apos;t click gyroscopic stabilization or drag to change the image&apos;s central view.</translation>
    </message>
    <message>
        <source>Failed to save the stitching parameters to %1</source>
        <translation>Failed to save the stitching parameters to %1</translation>
    </message>
    <message>
        <source>Notice</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>Current stitching is not saved, confirm to cancel and quit?</source>
        <translation>Current stitching is not saved, confirm to cancel and quit?</translation>
    </message>
</context>
</TS>
