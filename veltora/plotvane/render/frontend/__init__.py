"""veltora.plotvane.render.frontend"""
